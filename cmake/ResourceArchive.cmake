# The resource archive goes where the app looks for it: the folder "Resources" two
# levels above the executable (Sonabrix_artefacts/<config>/Standalone/Sonabrix).
set(SONABRIX_RESOURCES_DIR "${CMAKE_BINARY_DIR}/Sonabrix_artefacts/${CMAKE_BUILD_TYPE}/Resources")
set(SONABRIX_ARCHIVE "${SONABRIX_RESOURCES_DIR}/Quovintel")

add_custom_command(
    OUTPUT "${SONABRIX_ARCHIVE}"
    COMMAND sonabrix-pack --key-file "${SONABRIX_ARCHIVE_KEY_FILE_IN_USE}" --out "${SONABRIX_ARCHIVE}"
    DEPENDS sonabrix-pack "${SONABRIX_ARCHIVE_KEY_FILE_IN_USE}"
    COMMENT "Packing the resource archive"
    VERBATIM)

add_custom_target(sonabrix-archive ALL DEPENDS "${SONABRIX_ARCHIVE}")
add_dependencies(Sonabrix_Standalone sonabrix-archive)
