# SPDX-License-Identifier: MIT
# The man pages: vodbridge(1), made at build time by help2man from the
# command-line host's --help (so it follows the host's options), and the
# hand-written libvodbridge(3). Both are installed gzipped, as Debian wants
# them. Sanitizer and fuzzing builds make none by default (they would run an
# instrumented host at build time, and nothing of theirs is installed), nor
# does a host project that adds this one with add_subdirectory.
# Built by default when help2man is there, in the project's own builds.
find_program(VODBRIDGE_HELP2MAN help2man)
find_program(VODBRIDGE_GZIP gzip)
set(_vodbridge_man_default OFF)
if(VODBRIDGE_HELP2MAN AND VODBRIDGE_GZIP AND PROJECT_IS_TOP_LEVEL
   AND NOT VODBRIDGE_SANITIZE AND NOT VODBRIDGE_LIBFUZZER)
  set(_vodbridge_man_default ON)
endif()
option(VODBRIDGE_BUILD_MAN "Build and install the man pages (needs help2man)" ${_vodbridge_man_default})
if(NOT VODBRIDGE_BUILD_MAN)
  if(PROJECT_IS_TOP_LEVEL AND NOT VODBRIDGE_HELP2MAN)
    message(STATUS "No man pages: help2man was not found (scripts/setup installs it)")
  endif()
  return()
endif()
if(NOT VODBRIDGE_HELP2MAN OR NOT VODBRIDGE_GZIP)
  message(FATAL_ERROR "help2man and gzip are needed for the man pages: run scripts/setup, "
                      "or configure with -DVODBRIDGE_BUILD_MAN=OFF")
endif()

set(VODBRIDGE_MAN_DIR ${PROJECT_BINARY_DIR}/man)
string(TIMESTAMP VODBRIDGE_MAN_DATE "%Y-%m-%d" UTC)  # honours SOURCE_DATE_EPOCH
configure_file(${PROJECT_SOURCE_DIR}/man/libvodbridge.3.in ${VODBRIDGE_MAN_DIR}/libvodbridge.3 @ONLY)

add_custom_command(OUTPUT ${VODBRIDGE_MAN_DIR}/vodbridge.1 ${VODBRIDGE_MAN_DIR}/vodbridge.1.gz
  COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:vodbridge_cli> -DHELP2MAN=${VODBRIDGE_HELP2MAN}
          -DINCLUDE=${PROJECT_SOURCE_DIR}/man/vodbridge.h2m -DOUTPUT=${VODBRIDGE_MAN_DIR}/vodbridge.1
          -DVERSION=${PROJECT_VERSION} -DDATE=${VODBRIDGE_MAN_DATE}
          -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
  COMMAND ${VODBRIDGE_GZIP} -9nkf ${VODBRIDGE_MAN_DIR}/vodbridge.1
  DEPENDS vodbridge_cli ${PROJECT_SOURCE_DIR}/man/vodbridge.h2m ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
  COMMENT "Generating vodbridge(1) from vodbridge --help"
  VERBATIM)
# `man core_encrypt` and the rest find the same page, through links made
# beside it.
set(_vodbridge_man_links "")
set(_vodbridge_man_link_commands "")
foreach(_vodbridge_function core_encrypt core_decrypt get_url api_json free_ptr)
  list(APPEND _vodbridge_man_links ${VODBRIDGE_MAN_DIR}/${_vodbridge_function}.3.gz)
  list(APPEND _vodbridge_man_link_commands COMMAND ${CMAKE_COMMAND} -E create_symlink
    libvodbridge.3.gz ${VODBRIDGE_MAN_DIR}/${_vodbridge_function}.3.gz)
endforeach()
add_custom_command(OUTPUT ${VODBRIDGE_MAN_DIR}/libvodbridge.3.gz ${_vodbridge_man_links}
  COMMAND ${VODBRIDGE_GZIP} -9nkf ${VODBRIDGE_MAN_DIR}/libvodbridge.3
  ${_vodbridge_man_link_commands}
  DEPENDS ${VODBRIDGE_MAN_DIR}/libvodbridge.3
  VERBATIM)
add_custom_target(vodbridge_man ALL
  DEPENDS ${VODBRIDGE_MAN_DIR}/vodbridge.1.gz ${VODBRIDGE_MAN_DIR}/libvodbridge.3.gz ${_vodbridge_man_links})

install(FILES ${VODBRIDGE_MAN_DIR}/vodbridge.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES ${VODBRIDGE_MAN_DIR}/libvodbridge.3.gz ${_vodbridge_man_links}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
