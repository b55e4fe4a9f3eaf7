# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# Checks that every C and C++ source of the tree is laid out as .clang-format
# says: clang-format would change none of them.
#   cmake -DSOURCE_DIR=<repository> -DCLANG_FORMAT=<clang-format> -P check_format.cmake

set(folders include src tests bench fuzz tools loopback examples)
set(patterns "")
foreach(folder IN LISTS folders)
  foreach(extension c h cpp hpp)
    list(APPEND patterns "${SOURCE_DIR}/${folder}/*.${extension}")
  endforeach()
endforeach()
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" ${patterns})
list(SORT files)

set(differing "")
foreach(file IN LISTS files)
  execute_process(
    COMMAND "${CLANG_FORMAT}" --dry-run --Werror --style=file "${file}"
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    list(APPEND differing "${file}")
  endif()
endforeach()

list(LENGTH files count)
if(differing)
  list(LENGTH differing wrong)
  list(JOIN differing "\n  " text)
  message(FATAL_ERROR "${wrong} of ${count} sources differ from .clang-format "
                      "(clang-format -i <file> lays one out):\n  ${text}")
endif()
message(STATUS "all ${count} sources follow .clang-format")
