# SPDX-License-Identifier: MIT
# The header vodbridge_version.h, generated from the project's version so the
# version has one source. It lands in the build tree's include/ (added to the
# include path of every target here) and is installed beside vodbridge.h.
foreach(_vodbridge_part MINOR PATCH)
  if(PROJECT_VERSION_${_vodbridge_part} GREATER 99)
    message(FATAL_ERROR "VODBRIDGE_VERSION_NUMBER has two digits for the ${_vodbridge_part} number")
  endif()
endforeach()
math(EXPR VODBRIDGE_VERSION_NUMBER
  "${PROJECT_VERSION_MAJOR} * 10000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")
set(VODBRIDGE_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vodbridge_version.h.in
  ${VODBRIDGE_GENERATED_INCLUDE_DIR}/vodbridge_version.h @ONLY)
include_directories(${VODBRIDGE_GENERATED_INCLUDE_DIR})
