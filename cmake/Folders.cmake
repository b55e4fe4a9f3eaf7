# SPDX-License-Identifier: MIT
# Each folder of src/ below the top is one library. Code names a folder's
# headers with the folder ("http/fetch.h"), and a folder's headers can be
# found only by code that links the folder's library: a lower folder cannot
# include a higher one by accident, because it does not link it.

# vodbridge_folder_root(TARGET FOLDER [IN PARENT]): whoever links TARGET
# (and TARGET itself) finds the headers of PARENT/FOLDER (PARENT: src) as
# "FOLDER/name.h", and nothing else of PARENT through it.
function(vodbridge_folder_root target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "IN" "")
  if(NOT arg_IN)
    set(arg_IN src)
  endif()
  set(root "${PROJECT_BINARY_DIR}/include-roots/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${arg_IN}/${folder}" "${root}/${folder}" SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
