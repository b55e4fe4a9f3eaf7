# SPDX-License-Identifier: MIT
# Install rules: the library with its SONAME links, the headers, the
# command-line host, a pkg-config file and a CMake package that gives
# find_package(vodbridge) the target vodbridge::vodbridge.
# Test and benchmark builds of the library are never installed.
#
# Every file belongs to one component, and each component is one Debian
# package (cmake/Package.cmake): runtime (the library), dev (headers, link,
# pkg-config and CMake files), tools (the command-line host), python (the
# Python module); doc (the licence) is for plain installs only.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VODBRIDGE_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/vodbridge")

target_include_directories(vodbridge PUBLIC
  $<BUILD_INTERFACE:${VODBRIDGE_GENERATED_INCLUDE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(vodbridge PROPERTIES PUBLIC_HEADER
  "include/vodbridge.h;include/vodbridge.hpp;${VODBRIDGE_GENERATED_INCLUDE_DIR}/vodbridge_version.h")

install(TARGETS vodbridge EXPORT vodbridgeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# The command-line host finds the library relative to itself, so an install
# under any prefix works without LD_LIBRARY_PATH.
file(RELATIVE_PATH _vodbridge_bin_to_lib
  "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(vodbridge_cli PROPERTIES
  INSTALL_RPATH "$ORIGIN/${_vodbridge_bin_to_lib}")
install(TARGETS vodbridge_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

# The licence goes with every copy. (The Debian packages carry it in their
# copyright files instead: the component doc is not packaged.)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

install(EXPORT vodbridgeTargets
  NAMESPACE vodbridge::
  DESTINATION ${VODBRIDGE_CMAKE_PACKAGE_DIR}
  COMPONENT dev)
configure_package_config_file(cmake/vodbridgeConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vodbridgeConfig.cmake
  INSTALL_DESTINATION ${VODBRIDGE_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/vodbridgeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/vodbridgeConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vodbridgeConfigVersion.cmake
  DESTINATION ${VODBRIDGE_CMAKE_PACKAGE_DIR}
  COMPONENT dev)

# pkg-config has no relocation of its own, so vodbridge.pc is written when
# installing, for the prefix actually installed to (`cmake --install
# --prefix`, or the package's prefix under DESTDIR).
foreach(_vodbridge_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_vodbridge_dir}}")
    set(VODBRIDGE_PC_${_vodbridge_dir} "${CMAKE_INSTALL_${_vodbridge_dir}}")
  else()
    set(VODBRIDGE_PC_${_vodbridge_dir} "\${prefix}/${CMAKE_INSTALL_${_vodbridge_dir}}")
  endif()
endforeach()
set(VODBRIDGE_PC_PREFIX "@VODBRIDGE_PC_PREFIX@")  # filled in when installing
configure_file(cmake/vodbridge.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vodbridge.pc.in @ONLY)
install(CODE "
  set(VODBRIDGE_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/vodbridge.pc.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/vodbridge.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
       TYPE FILE FILES \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/vodbridge.pc\")
" COMPONENT dev)

# The Python module, where the prefix's interpreter looks for modules:
# lib/python3/dist-packages for /usr (Debian's place for packaged modules),
# else lib/python3.X/dist-packages on Debian (what /usr/local/lib/... needs)
# and lib/python3.X/site-packages elsewhere. The module is written when
# installing, with the library directory of the prefix actually installed to,
# where it looks when the loader does not find the library by its SONAME.
if(NOT VODBRIDGE_INSTALL_PYTHONDIR)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_vodbridge_pythondir lib/python3/dist-packages)
  else()
    find_package(Python3 QUIET COMPONENTS Interpreter)
    if(Python3_FOUND)
      set(_vodbridge_python python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
    else()
      set(_vodbridge_python python3)  # no interpreter to ask
    endif()
    set(_vodbridge_pythondir lib/${_vodbridge_python}/site-packages)
    if(EXISTS /etc/debian_version)
      set(_vodbridge_pythondir lib/${_vodbridge_python}/dist-packages)
    endif()
  endif()
  set(VODBRIDGE_INSTALL_PYTHONDIR ${_vodbridge_pythondir} CACHE STRING
    "Where the Python module is installed, relative to the prefix")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_vodbridge_python_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(_vodbridge_python_libdir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
endif()
install(CODE "
  set(VODBRIDGE_PYTHON_LIBDIR \"${_vodbridge_python_libdir}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/python/vodbridge.py\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/python-install/vodbridge.py\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VODBRIDGE_INSTALL_PYTHONDIR}\"
       TYPE FILE FILES \"${CMAKE_CURRENT_BINARY_DIR}/python-install/vodbridge.py\")
" COMPONENT python)

# The same module in the build tree, python/vodbridge.py, falling back on
# the library built here: PYTHONPATH=build/python.
set(VODBRIDGE_PYTHON_LIBDIR "$<TARGET_FILE_DIR:vodbridge>")
configure_file(python/vodbridge.py ${CMAKE_CURRENT_BINARY_DIR}/python-build/vodbridge.py @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/python/vodbridge.py
  INPUT ${CMAKE_CURRENT_BINARY_DIR}/python-build/vodbridge.py)
unset(VODBRIDGE_PYTHON_LIBDIR)

include(${CMAKE_CURRENT_LIST_DIR}/Man.cmake)
