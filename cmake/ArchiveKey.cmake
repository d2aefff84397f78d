# The resource archive's Blowfish key.
#
# The key is read at configure time from a key file. When none is named, the build
# generates one (70 random printable characters) in the build folder and keeps it
# there, so every later configure and the archive it packs use the same key.
# The key only ever reaches a generated header in the build folder: it is never
# printed, and never written inside the source tree.

set(SONABRIX_ARCHIVE_KEY_FILE "" CACHE FILEPATH
    "File holding the 70-character resource archive key (generated in the build folder when empty)")

if(SONABRIX_ARCHIVE_KEY_FILE)
    set(_key_file "${SONABRIX_ARCHIVE_KEY_FILE}")
    if(NOT EXISTS "${_key_file}")
        message(FATAL_ERROR "SONABRIX_ARCHIVE_KEY_FILE names a file that does not exist")
    endif()
else()
    set(_key_file "${CMAKE_BINARY_DIR}/archive.key")
    if(NOT EXISTS "${_key_file}")
        # Printable ASCII without quotes, backslash and semicolon, which CMake's
        # strings would treat specially.
        set(_alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,-./:<=>?@[]^_{|}~")
        string(RANDOM LENGTH 70 ALPHABET "${_alphabet}" _generated_key)
        file(WRITE "${_key_file}" "${_generated_key}")
        file(CHMOD "${_key_file}" PERMISSIONS OWNER_READ OWNER_WRITE)
        unset(_generated_key)
    endif()
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_key_file}")

# Read the key as hex so that no character of it needs escaping; a trailing line
# break in a hand-written key file is not part of the key.
file(READ "${_key_file}" _key_hex HEX)
string(REGEX REPLACE "(0d|0a)+$" "" _key_hex "${_key_hex}")
string(LENGTH "${_key_hex}" _key_hex_length)
math(EXPR _key_length "${_key_hex_length} / 2")
if(NOT _key_length EQUAL 70)
    message(FATAL_ERROR "The archive key file must hold a 70-character key (it holds ${_key_length} bytes)")
endif()
string(REGEX MATCHALL ".." _key_bytes "${_key_hex}")
foreach(_byte IN LISTS _key_bytes)
    if(_byte STRLESS "20" OR _byte STRGREATER "7e")
        message(FATAL_ERROR "The archive key must be printable ASCII")
    endif()
endforeach()
list(TRANSFORM _key_bytes PREPEND "0x")
list(JOIN _key_bytes ", " SONABRIX_ARCHIVE_KEY_BYTES)

set(SONABRIX_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/ArchiveKey.h.in" "${SONABRIX_GENERATED_DIR}/ArchiveKey.h" @ONLY)
set(SONABRIX_ARCHIVE_KEY_FILE_IN_USE "${_key_file}")

unset(SONABRIX_ARCHIVE_KEY_BYTES)
unset(_key_hex)
unset(_key_bytes)
