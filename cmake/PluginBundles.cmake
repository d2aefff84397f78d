# The plug-ins find the resource archive inside their own bundles, beside their
# binaries (engine/PluginBundle.h):
#
#   LV2/Sonabrix.lv2/Sonabrix.so                       LV2/Sonabrix.lv2/Resources/Quovintel
#   VST3/Sonabrix.vst3/Contents/<arch>-linux/Sonabrix.so  VST3/Sonabrix.vst3/Contents/Resources/Quovintel
#
# In the build tree each bundle holds a copy, so a bundle can be copied or linked into
# ~/.lv2 or ~/.vst3 as it is. Installed, the bundles' Resources are relative links to
# the app's one Resources folder, so the package carries the archive once.

set(_artefacts "${CMAKE_BINARY_DIR}/Sonabrix_artefacts/${CMAKE_BUILD_TYPE}")
set(SONABRIX_LV2_BUNDLE "${_artefacts}/LV2/Sonabrix.lv2")
set(SONABRIX_VST3_BUNDLE "${_artefacts}/VST3/Sonabrix.vst3")
set(_lv2_resources "${SONABRIX_LV2_BUNDLE}/${SONABRIX_RESOURCES_FOLDER}")
set(_vst3_resources "${SONABRIX_VST3_BUNDLE}/Contents/${SONABRIX_RESOURCES_FOLDER}")
get_filename_component(_archive_name "${SONABRIX_ARCHIVE}" NAME)

add_custom_command(
    OUTPUT "${_lv2_resources}/${_archive_name}" "${_vst3_resources}/${_archive_name}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_lv2_resources}" "${_vst3_resources}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${SONABRIX_ARCHIVE}" "${_lv2_resources}/${_archive_name}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${SONABRIX_ARCHIVE}" "${_vst3_resources}/${_archive_name}"
    DEPENDS "${SONABRIX_ARCHIVE}"
    COMMENT "Copying the resource archive into the plug-in bundles"
    VERBATIM)

add_custom_target(sonabrix-plugin-resources ALL
    DEPENDS "${_lv2_resources}/${_archive_name}" "${_vst3_resources}/${_archive_name}")
# The archive is made by its own target first; otherwise both targets would run its rule.
add_dependencies(sonabrix-plugin-resources sonabrix-archive)
add_dependencies(Sonabrix_LV2 sonabrix-plugin-resources)
add_dependencies(Sonabrix_VST3 sonabrix-plugin-resources)

# Installed where hosts look: <prefix>/lib/lv2 and <prefix>/lib/vst3 (never the
# multiarch library folder, which no host searches).
set(SONABRIX_LV2_INSTALL_DIR "lib/lv2/Sonabrix.lv2")
set(SONABRIX_VST3_INSTALL_DIR "lib/vst3/Sonabrix.vst3")

install(TARGETS Sonabrix_LV2 LIBRARY DESTINATION "${SONABRIX_LV2_INSTALL_DIR}")
install(DIRECTORY "${SONABRIX_LV2_BUNDLE}/" DESTINATION "${SONABRIX_LV2_INSTALL_DIR}"
        FILES_MATCHING PATTERN "*.ttl" PATTERN "${SONABRIX_RESOURCES_FOLDER}" EXCLUDE)
install(TARGETS Sonabrix_VST3 LIBRARY DESTINATION "${SONABRIX_VST3_INSTALL_DIR}/Contents/${JUCE_TARGET_ARCHITECTURE}-linux")

file(RELATIVE_PATH _lv2_link "/prefix/${SONABRIX_LV2_INSTALL_DIR}" "/prefix/${SONABRIX_INSTALL_HOME}/${SONABRIX_RESOURCES_FOLDER}")
file(RELATIVE_PATH _vst3_link "/prefix/${SONABRIX_VST3_INSTALL_DIR}/Contents" "/prefix/${SONABRIX_INSTALL_HOME}/${SONABRIX_RESOURCES_FOLDER}")

install(CODE "
    set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${_root}/${SONABRIX_VST3_INSTALL_DIR}/Contents\")
    file(CREATE_LINK \"${_lv2_link}\" \"\${_root}/${SONABRIX_LV2_INSTALL_DIR}/${SONABRIX_RESOURCES_FOLDER}\" SYMBOLIC)
    file(CREATE_LINK \"${_vst3_link}\" \"\${_root}/${SONABRIX_VST3_INSTALL_DIR}/Contents/${SONABRIX_RESOURCES_FOLDER}\" SYMBOLIC)
    message(STATUS \"Installing: plug-in resources (links to ${SONABRIX_INSTALL_HOME}/${SONABRIX_RESOURCES_FOLDER})\")
")
