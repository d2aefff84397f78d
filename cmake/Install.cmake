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
#   licences, change log, manual page and AppStream metadata (cmake/PackageFiles.cmake)

include(GNUInstallDirs)

set(SONABRIX_INSTALL_HOME "${CMAKE_INSTALL_LIBDIR}/sonabrix")

# As a target, so that "cmake --install --strip" and the package strip it.
install(TARGETS Sonabrix_Standalone
        RUNTIME DESTINATION "${SONABRIX_INSTALL_HOME}/Standalone")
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
install(FILES "${SONABRIX_ICON_SVG}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
include(PackageFiles)   # the icon at every usual size, licences, change log, manual page

# make package: a .deb that apt installs with the libraries it needs.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "sonabrix")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Sonabrix")
set(CPACK_PACKAGE_CONTACT "Sonabrix developers <dev@sonabrix.invalid>")
# The synopsis (under 80 characters) and the long description in lines of at most 72
# characters, an empty line between paragraphs; CPack puts the synopsis first and
# indents the rest as Debian's control file wants.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "expressive sampled solo instrument player for MIDI controllers")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Sonabrix turns MIDI from a keyboard or a wind controller into one\n"
    "expressive solo line of a sampled clarinet, tenor saxophone, trumpet,\n"
    "flute or viola, with recorded legato transitions, four dynamic layers,\n"
    "pitch bend and a convolution reverb. The dynamics follow CC1 and CC11,\n"
    "and breath (CC2), channel pressure or note velocity where chosen.\n"
    "\n"
    "This package holds the desktop app and the same instrument as LV2 and\n"
    "VST3 plug-ins for digital audio workstations.")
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
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
include(CPack)
