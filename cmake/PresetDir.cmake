# SPDX-License-Identifier: MIT
# Prints the build folder of the configure preset PRESET of CMakePresets.json.
#   cmake -DPRESET=plain -P cmake/PresetDir.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(READ "${source_dir}/CMakePresets.json" presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${index} name)
  if(name STREQUAL PRESET)
    string(JSON dir GET "${presets}" configurePresets ${index} binaryDir)
    string(REPLACE "\${sourceDir}" "${source_dir}" dir "${dir}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${dir}")
    return()
  endif()
endforeach()
message(FATAL_ERROR "CMakePresets.json has no configure preset '${PRESET}'")
