# SPDX-License-Identifier: MIT
# Configures the project as hosts see it: on its own with BUILD_TESTING=OFF
# and none of the packages that only tests, fuzz targets and benchmarks
# need, and added to a host project with add_subdirectory, with and without
# those packages. Each must configure, and none may define a test, fuzz or
# benchmark target.
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch> -P check_configure_without_test_packages.cmake
cmake_minimum_required(VERSION 3.25)

set(without_test_packages
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON)

# configure(NAME PACKAGES ARGS...): PACKAGES is "with" or "without" the
# test packages.
function(configure name packages)
  set(dir "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${dir}")
  set(disabled "")
  if(packages STREQUAL "without")
    set(disabled ${without_test_packages})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} ${ARGN} -B "${dir}" ${disabled}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: the configure step failed:\n${output}")
  endif()
  set(project "${dir}")
  if(EXISTS "${dir}/vodbridge")
    set(project "${dir}/vodbridge")  # where the host put it
  endif()
  if(NOT EXISTS "${project}/src/CMakeFiles/vodbridge.dir")
    message(FATAL_ERROR "${name}: no target for the library")
  endif()
  foreach(part tests fuzz bench CMakeFiles/vodbridge_internal.dir)
    if(EXISTS "${project}/${part}")
      message(FATAL_ERROR "${name}: builds ${part}, which belongs to the project's own builds")
    endif()
  endforeach()
  message(STATUS "${name}: configures")
endfunction()

configure(alone without -S "${SOURCE_DIR}" -DBUILD_TESTING=OFF)
foreach(packages without with)
  configure(subproject-${packages} ${packages}
    -S "${SOURCE_DIR}/tests/build/subproject_host" -DVODBRIDGE_SOURCE_DIR=${SOURCE_DIR})
endforeach()
