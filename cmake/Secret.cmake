# SPDX-License-Identifier: MIT
# The cipher passphrase is a build setting. Only the 32-byte SHA-256 key
# derived from it is compiled into the library; the passphrase itself never
# reaches the sources, the binaries or the build log.
#
#   -DVODBRIDGE_SECRET=<32 letters/digits>
#   -DVODBRIDGE_SECRET_FILE=/path/outside/the/source/tree
#
# With neither, the build is a development build: every such build of the
# user on this machine shares one passphrase, generated once into
# ${XDG_CONFIG_HOME:-~/.config}/vodbridge/dev-passphrase.
#
# The configure step says which source is in use and prints the key id, the
# fingerprint that `vodbridge --version` shows for a loaded library.

set(VODBRIDGE_SECRET "" CACHE STRING
  "Cipher passphrase: exactly 32 ASCII letters or digits")
set(VODBRIDGE_SECRET_FILE "" CACHE FILEPATH
  "File holding the cipher passphrase (outside the source tree)")
mark_as_advanced(VODBRIDGE_SECRET)

set(_vodbridge_rule "exactly 32 ASCII letters or digits (A-Z, a-z, 0-9)")

function(_vodbridge_random_passphrase outvar)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
  set(result "")
  while(TRUE)
    file(READ /dev/urandom bytes LIMIT 96 HEX)
    string(LENGTH "${bytes}" hex_length)
    math(EXPR last "${hex_length} - 2")
    foreach(offset RANGE 0 ${last} 2)
      string(SUBSTRING "${bytes}" ${offset} 2 byte_hex)
      math(EXPR byte "0x${byte_hex}")
      if(byte LESS 248) # 248 = 4 * 62: keeps the choice unbiased
        math(EXPR index "${byte} % 62")
        string(SUBSTRING "${alphabet}" ${index} 1 letter)
        string(APPEND result "${letter}")
        string(LENGTH "${result}" length)
        if(length EQUAL 32)
          set(${outvar} "${result}" PARENT_SCOPE)
          return()
        endif()
      endif()
    endforeach()
  endwhile()
endfunction()

function(_vodbridge_is_inside path dir outvar)
  file(RELATIVE_PATH rel "${dir}" "${path}")
  if(rel MATCHES "^\\.\\./" OR IS_ABSOLUTE "${rel}")
    set(${outvar} FALSE PARENT_SCOPE)
  else()
    set(${outvar} TRUE PARENT_SCOPE)
  endif()
endfunction()

# _vodbridge_dev_passphrase_file(OUTVAR): where development builds keep the
# passphrase they share (never inside a source or build tree).
function(_vodbridge_dev_passphrase_file outvar)
  if(IS_ABSOLUTE "$ENV{XDG_CONFIG_HOME}")
    set(config "$ENV{XDG_CONFIG_HOME}")
  elseif(IS_ABSOLUTE "$ENV{HOME}")
    set(config "$ENV{HOME}/.config")
  else()
    message(FATAL_ERROR
      "No passphrase set, and neither XDG_CONFIG_HOME nor HOME names a folder to keep "
      "the development passphrase in: set VODBRIDGE_SECRET_FILE or VODBRIDGE_SECRET.")
  endif()
  set(${outvar} "${config}/vodbridge/dev-passphrase" PARENT_SCOPE)
endfunction()

# _vodbridge_dev_passphrase(FILE): makes sure FILE holds a passphrase, creating
# it once. Configures running at the same time wait for each other on a lock,
# and the file appears whole (renamed into place), so all of them read the
# same passphrase.
function(_vodbridge_dev_passphrase file)
  get_filename_component(dir "${file}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  if(NOT EXISTS "${file}")
    file(LOCK "${dir}/dev-passphrase.lock" GUARD FUNCTION TIMEOUT 60 RESULT_VARIABLE locked)
    if(NOT locked EQUAL 0)
      message(FATAL_ERROR "Could not lock ${dir}/dev-passphrase.lock: ${locked}")
    endif()
    if(NOT EXISTS "${file}")
      _vodbridge_random_passphrase(value)
      string(RANDOM LENGTH 16 suffix)
      set(partial "${dir}/.dev-passphrase-${suffix}")
      file(WRITE "${partial}" "${value}\n")
      file(CHMOD "${partial}" PERMISSIONS OWNER_READ OWNER_WRITE)
      file(RENAME "${partial}" "${file}")
      message(WARNING
        "No passphrase set (VODBRIDGE_SECRET or VODBRIDGE_SECRET_FILE): generated the "
        "development passphrase of this machine into ${file}; every build without a "
        "passphrase of its own uses it. Cipher text made by such a build is readable only "
        "by builds with the same passphrase, so a product sets its own.")
    endif()
  endif()
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()

# vodbridge_key_id(PASSPHRASE OUTVAR): the key id of the library built with
# PASSPHRASE, computed with the openssl command as docs/packaging.md shows. The
# passphrase reaches openssl through its environment, which other users
# cannot read, rather than its command line.
function(vodbridge_key_id passphrase outvar)
  find_program(VODBRIDGE_OPENSSL_COMMAND openssl)
  mark_as_advanced(VODBRIDGE_OPENSSL_COMMAND)
  set(${outvar} "unknown (no openssl command; `vodbridge --version` shows it)" PARENT_SCOPE)
  if(NOT VODBRIDGE_OPENSSL_COMMAND)
    return()
  endif()
  # With no salt and one round of SHA-256, the key openssl derives from the
  # passphrase is SHA-256(passphrase), the library's key.
  set(ENV{VODBRIDGE_KEY_ID_PASSPHRASE} "${passphrase}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E echo_append "vodbridge key id probe"
    COMMAND ${VODBRIDGE_OPENSSL_COMMAND} enc -aes-256-cbc -md sha256 -nosalt
            -pass env:VODBRIDGE_KEY_ID_PASSPHRASE
            -iv 00000000000000000000000000000000 -base64 -A
    OUTPUT_VARIABLE cipher ERROR_QUIET RESULT_VARIABLE rc)
  unset(ENV{VODBRIDGE_KEY_ID_PASSPHRASE})
  if(NOT rc EQUAL 0 OR NOT cipher MATCHES "^[A-Za-z0-9+/]+=*$")
    return()
  endif()
  string(SHA256 digest "${cipher}")
  string(SUBSTRING "${digest}" 0 16 id)
  set(${outvar} "${id}" PARENT_SCOPE)
endfunction()

# vodbridge_passphrase(OUTVAR): the configured passphrase, validated. Sets
# VODBRIDGE_DEVELOPMENT_PASSPHRASE to whether it is the development one.
function(vodbridge_passphrase outvar)
  set(development FALSE)
  if(NOT VODBRIDGE_SECRET STREQUAL "" AND NOT VODBRIDGE_SECRET_FILE STREQUAL "")
    message(FATAL_ERROR "Set only one of VODBRIDGE_SECRET and VODBRIDGE_SECRET_FILE.")
  endif()
  if(NOT VODBRIDGE_SECRET STREQUAL "")
    set(value "${VODBRIDGE_SECRET}")
    set(origin "VODBRIDGE_SECRET")
  elseif(NOT VODBRIDGE_SECRET_FILE STREQUAL "")
    get_filename_component(file "${VODBRIDGE_SECRET_FILE}" ABSOLUTE)
    _vodbridge_is_inside("${file}" "${CMAKE_SOURCE_DIR}" in_source)
    _vodbridge_is_inside("${file}" "${CMAKE_BINARY_DIR}" in_build)
    if(in_source AND NOT in_build)
      message(FATAL_ERROR
        "VODBRIDGE_SECRET_FILE must name a file outside the source tree.")
    endif()
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "VODBRIDGE_SECRET_FILE names a file that does not exist.")
    endif()
    file(READ "${file}" value)
    string(STRIP "${value}" value)
    set(origin "the file named by VODBRIDGE_SECRET_FILE (${file})")
  else()
    _vodbridge_dev_passphrase_file(file)
    _vodbridge_dev_passphrase("${file}")
    file(READ "${file}" value)
    string(STRIP "${value}" value)
    set(origin "the development passphrase of this machine (${file})")
    set(development TRUE)
  endif()
  # Builds once kept a passphrase of their own here; it is no longer the one
  # in use, and would be taken for it.
  set(stale "${CMAKE_BINARY_DIR}/vodbridge-passphrase.txt")
  if(EXISTS "${stale}")
    file(REMOVE "${stale}")
    message(STATUS "Removed ${stale}, a passphrase file left by an older version of this build")
  endif()
  if(NOT value MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "The passphrase from ${origin} must be ${_vodbridge_rule}.")
  endif()
  string(LENGTH "${value}" length)
  if(NOT length EQUAL 32)
    message(FATAL_ERROR "The passphrase from ${origin} must be ${_vodbridge_rule}.")
  endif()
  vodbridge_key_id("${value}" key_id)
  message(STATUS "Cipher passphrase: ${origin}; key id ${key_id}")
  set(${outvar} "${value}" PARENT_SCOPE)
  set(VODBRIDGE_DEVELOPMENT_PASSPHRASE ${development} PARENT_SCOPE)
endfunction()

# vodbridge_key_source(PASSPHRASE NAME OUTVAR): writes a source defining the
# cipher key derived from PASSPHRASE, and returns its path in OUTVAR.
function(vodbridge_key_source passphrase name outvar)
  string(SHA256 digest "${passphrase}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${digest}")
  set(path "${CMAKE_BINARY_DIR}/generated/${name}")
  file(CONFIGURE OUTPUT "${path}" CONTENT
"// Generated by the build from the configured passphrase. Do not commit.
#include \"cipher/key.h\"
namespace vodbridge::cipher {
extern const unsigned char kCipherKey[kCipherKeySize] = {${bytes}};
}
" @ONLY)
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE)
  set(${outvar} "${path}" PARENT_SCOPE)
endfunction()
