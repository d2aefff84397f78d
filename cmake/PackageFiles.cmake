# What a distribution's package carries besides the program (sources in packaging/):
#
#   share/doc/sonabrix/copyright         every licence of what is installed (DEP-5)
#   share/doc/sonabrix/changelog.gz      Debian's change log, compressed as packages ship it
#   share/man/man1/sonabrix.1.gz         the manual page
#   share/metainfo/<id>.metainfo.xml     AppStream metadata for software centres
#   share/icons/hicolor/NxN/apps/sonabrix.png, rendered from the icon's SVG at build time
#
# Included by cmake/Install.cmake, after the artwork (resources/) is known.

find_program(SONABRIX_GZIP gzip REQUIRED)

set(_packaging_source "${CMAKE_SOURCE_DIR}/packaging")
set(_packaging_build "${CMAKE_BINARY_DIR}/packaging")
set(SONABRIX_METAINFO "${_packaging_source}/invalid.sonabrix.Sonabrix.metainfo.xml")

# The change log and the metadata name the version being packaged: a release changes
# all three together.
file(STRINGS "${_packaging_source}/changelog" _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^sonabrix \\(([^)]+)\\)" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog starts with \"${_changelog_top}\", not version ${PROJECT_VERSION}")
endif()
file(STRINGS "${SONABRIX_METAINFO}" _metainfo_release REGEX "<release version=" LIMIT_COUNT 1)
if(NOT _metainfo_release MATCHES "version=\"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "the newest release in ${SONABRIX_METAINFO} is not ${PROJECT_VERSION}")
endif()

configure_file("${_packaging_source}/sonabrix.1.in" "${_packaging_build}/man/sonabrix.1" @ONLY)

# gzip -n: no name and no time stamp inside, so the same sources give the same bytes.
add_custom_command(
    OUTPUT "${_packaging_build}/doc/changelog.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${_packaging_source}/changelog" "${_packaging_build}/doc/changelog"
    COMMAND "${SONABRIX_GZIP}" -9nf "${_packaging_build}/doc/changelog"
    DEPENDS "${_packaging_source}/changelog"
    VERBATIM)
add_custom_command(
    OUTPUT "${_packaging_build}/man/sonabrix.1.gz"
    COMMAND "${SONABRIX_GZIP}" -9nkf "${_packaging_build}/man/sonabrix.1"
    DEPENDS "${_packaging_build}/man/sonabrix.1"
    VERBATIM)

# The sizes desktops look for; the SVG serves every other (hicolor/scalable).
set(SONABRIX_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(_icons)
foreach(size IN LISTS SONABRIX_ICON_SIZES)
    set(_icon "${_packaging_build}/icons/${size}x${size}/sonabrix.png")
    add_custom_command(
        OUTPUT "${_icon}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${_packaging_build}/icons/${size}x${size}"
        COMMAND "${RSVG_CONVERT}" --width ${size} --height ${size} --output "${_icon}" "${SONABRIX_ICON_SVG}"
        DEPENDS "${SONABRIX_ICON_SVG}"
        VERBATIM)
    list(APPEND _icons "${_icon}")
    install(FILES "${_icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()

add_custom_target(sonabrix-package-files ALL
    DEPENDS "${_packaging_build}/doc/changelog.gz" "${_packaging_build}/man/sonabrix.1.gz" ${_icons})
# The SVG is drawn with the rest of the artwork, by the resources' own rule.
add_dependencies(sonabrix-package-files SonabrixResources)

# The package's own folder under share/doc is named after the package, whatever the
# project is called.
set(_docdir "${CMAKE_INSTALL_DATADIR}/doc/sonabrix")
install(FILES "${_packaging_source}/copyright" "${_packaging_build}/doc/changelog.gz" DESTINATION "${_docdir}")
install(FILES "${_packaging_build}/man/sonabrix.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${SONABRIX_METAINFO}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
