# Installation and the Debian package.
#
# The program finds its archive in the folder "Resources" two levels above its real
# executable, so both live in one private folder and PATH reaches the program by a link:
#
#   <prefix>/lib/sonabrix/Standalone/Sonabrix
#   <prefix>/lib/sonabrix/Resources/Quovintel
#   <prefix>/bin/sonabrix -> ../lib/sonabrix/Standalone/Sonabrix
#   <prefix>/share/applications/sonabrix.desktop, icons in share/icons/hicolor
#   <prefix>/lib/lv2/Sonabrix.lv2, <prefix>/lib/vst3/Sonabrix.vst3 (cmake/PluginBundles.cmake)

include(GNUInstallDirs)

set(SONABRIX_INSTALL_HOME "${CMAKE_INSTALL_LIBDIR}/sonabrix")

install(PROGRAMS "$<TARGET_FILE:Sonabrix_Standalone>"
        DESTINATION "${SONABRIX_INSTALL_HOME}/Standalone")
install(FILES "${SONABRIX_ARCHIVE}"
        DESTINATION "${SONABRIX_INSTALL_HOME}/${SONABRIX_RESOURCES_FOLDER}")

include(PluginBundles)

# A relative link, so the same tree works under any prefix and inside the package.
install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${_bin}\")
    file(CREATE_LINK \"../${SONABRIX_INSTALL_HOME}/Standalone/Sonabrix\" \"\${_bin}/sonabrix\" SYMBOLIC)
    message(STATUS \"Installing: \${_bin}/sonabrix (link)\")
")

install(FILES "${CMAKE_SOURCE_DIR}/app/sonabrix.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${SONABRIX_ICON_PNG}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps")
install(FILES "${SONABRIX_ICON_SVG}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# make package: a .deb that apt installs with the libraries it needs.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "sonabrix")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Sonabrix")
set(CPACK_PACKAGE_CONTACT "Sonabrix developers <dev@sonabrix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Expressive solo instrument player for MIDI keyboards and wind controllers (app, LV2, VST3)")
set(CPACK_PACKAGE_DESCRIPTION
    "Sonabrix turns MIDI from a keyboard or a wind controller into one expressive solo line of a sampled clarinet, tenor sax, trumpet, flute or viola, with recorded legato transitions, four dynamic layers, pitch bend and a convolution reverb. A desktop app, and LV2 and VST3 plug-ins for DAWs.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries and JACK's client library at run time, so the linker
# does not see them: named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1, libjack-jackd2-0 | libjack0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n ${CPACK_PACKAGE_DESCRIPTION}")
include(CPack)
