# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# Checks that no file of src/ includes a higher one: a folder includes only
# itself and the folders below it, and inside src/http each file includes
# only files of a lower layer.
#   cmake -DSOURCE_DIR=<repository> -P check_layering.cmake

# The folders each folder of src/ may include from (the top of src/ may
# include from all of them).
set(allowed_text "text")
set(allowed_process "process;text")
set(allowed_trace "trace;process;text")
set(allowed_memory "memory;process")
set(allowed_json "json;text;memory")
set(allowed_http "http;trace;process;text;memory")

# The layers of src/http, highest first: fetch (the redirect loop), request
# (one exchange), client (process-wide settings), pool (idle handles),
# handle (an easy handle and its sockets), and the pieces used from above.
set(layer_fetch 6)
set(layer_request 5)
set(layer_client 4)
set(layer_pool 3)
set(layer_handle 2)
set(layer_failure_text 2)
set(layer_proxy 2)
set(layer_address 1)
set(layer_trust_store 1)
set(layer_certificate_names 1)
set(layer_gzip 1)
set(layer_exchange_facts 1)
set(layer_settings_trace 3)
set(layer_arrival_window 1)
set(layer_wakeup_pair 1)

set(problems "")
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(name "${file}" NAME_WE)
  file(STRINGS "${SOURCE_DIR}/src/${file}" lines REGEX "^#include \"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" included "${line}")
    get_filename_component(includedFolder "${included}" DIRECTORY)
    get_filename_component(includedName "${included}" NAME_WE)
    if(includedFolder STREQUAL "")
      set(includedFolder "${folder}")  # found beside the including file
    endif()
    if(folder STREQUAL "")
      continue()  # the top of src/ may use everything
    endif()
    if(NOT includedFolder IN_LIST allowed_${folder})
      list(APPEND problems "src/${file} includes \"${included}\", outside what src/${folder} may use")
    elseif(folder STREQUAL "http" AND includedFolder STREQUAL "http" AND NOT includedName STREQUAL name)
      if(NOT DEFINED layer_${name} OR NOT DEFINED layer_${includedName})
        list(APPEND problems "src/${file} or \"${included}\" has no layer in check_layering.cmake")
      elseif(NOT layer_${includedName} LESS layer_${name})
        list(APPEND problems "src/${file} includes \"${included}\", which is not below it")
      endif()
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Layering broken:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "layering holds over ${count} files of src/")
