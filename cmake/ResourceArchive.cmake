# The resource archive goes where the app looks for it: the folder "Resources" two
# levels above the executable (Sonabrix_artefacts/<config>/Standalone/Sonabrix).
# SONABRIX_ARCHIVE is the one place that says where the build puts it.
#
# The sound set is rendered once into build/soundset and rendered again only when the
# renderer or the soundfonts change; the archive is packed from it with the build's key.
# The tools that do it (tools/) are named here before they are defined, which CMake
# resolves when it generates the build.
set(SONABRIX_RESOURCES_FOLDER "Resources") # as engine/ResourceArchive.h names it
set(SONABRIX_RESOURCES_DIR "${CMAKE_BINARY_DIR}/Sonabrix_artefacts/${CMAKE_BUILD_TYPE}/${SONABRIX_RESOURCES_FOLDER}")
set(SONABRIX_ARCHIVE "${SONABRIX_RESOURCES_DIR}/Quovintel")

# Points a tool, test or benchmark at the archive this build packs (SONABRIX_BUILT_ARCHIVE).
function(sonabrix_use_built_archive target)
    target_compile_definitions(${target} PRIVATE SONABRIX_BUILT_ARCHIVE="${SONABRIX_ARCHIVE}")
endfunction()
set(SONABRIX_SOUNDSET_DIR "${CMAKE_BINARY_DIR}/soundset")
set(SONABRIX_SOUNDSET_STAMP "${CMAKE_BINARY_DIR}/soundset.stamp")

option(SONABRIX_BUILD_SOUNDSET "Render the sound set into the archive (off: an empty archive)" ON)

if(SONABRIX_BUILD_SOUNDSET)
    set(_soundfonts)
    foreach(_font /usr/share/sounds/sf3/MuseScore_General.sf3 /usr/share/sounds/sf2/FluidR3_GM.sf2)
        if(EXISTS "${_font}")
            list(APPEND _soundfonts "${_font}")
        endif()
    endforeach()

    add_custom_command(
        OUTPUT "${SONABRIX_SOUNDSET_STAMP}"
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${SONABRIX_SOUNDSET_DIR}"
        COMMAND sonabrix-make-soundset --out "${SONABRIX_SOUNDSET_DIR}" --jobs 2
        COMMAND "${CMAKE_COMMAND}" -E touch "${SONABRIX_SOUNDSET_STAMP}"
        DEPENDS sonabrix-make-soundset ${_soundfonts}
        COMMENT "Rendering the sound set (once; about two minutes)"
        USES_TERMINAL
        VERBATIM)

    add_custom_command(
        OUTPUT "${SONABRIX_ARCHIVE}"
        COMMAND sonabrix-pack --key-file "${SONABRIX_ARCHIVE_KEY_FILE_IN_USE}" --out "${SONABRIX_ARCHIVE}" "${SONABRIX_SOUNDSET_DIR}"
        DEPENDS sonabrix-pack "${SONABRIX_SOUNDSET_STAMP}" "${SONABRIX_ARCHIVE_KEY_FILE_IN_USE}"
        COMMENT "Packing the resource archive"
        VERBATIM)
else()
    # An empty archive, so the app starts; nothing can be loaded from it.
    add_custom_command(
        OUTPUT "${SONABRIX_ARCHIVE}"
        COMMAND sonabrix-pack --key-file "${SONABRIX_ARCHIVE_KEY_FILE_IN_USE}" --out "${SONABRIX_ARCHIVE}"
        DEPENDS sonabrix-pack "${SONABRIX_ARCHIVE_KEY_FILE_IN_USE}"
        COMMENT "Packing an empty resource archive"
        VERBATIM)
endif()

add_custom_target(sonabrix-archive ALL DEPENDS "${SONABRIX_ARCHIVE}")
add_dependencies(Sonabrix_Standalone sonabrix-archive)
