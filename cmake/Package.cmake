# SPDX-License-Identifier: MIT
# `cpack -G DEB` in a build tree makes the Debian packages, one per install
# component, split the usual way:
#
#   libvodbridge1      runtime  the shared library (with the key of the
#                               passphrase this tree was configured with)
#   libvodbridge-dev   dev      headers, .so link, pkg-config and CMake files,
#                               libvodbridge(3)
#   vodbridge-tools    tools    the command-line host, vodbridge(1)
#   python3-vodbridge  python   the Python module
#
# Each has /usr/share/doc/<package>/copyright and changelog.gz.
# Configure the package build with -DCMAKE_INSTALL_PREFIX=/usr
# (scripts/package does) so the library lands in the multiarch directory and
# the module in /usr/lib/python3/dist-packages.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools python)
set(CPACK_PACKAGE_NAME vodbridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Maintainer of the packages and of their changelog entry: a product
# that ships them puts its own here.
set(VODBRIDGE_PACKAGE_CONTACT "The vodbridge developers <vodbridge@example.org>" CACHE STRING
  "Maintainer of the Debian packages: Name <address>")
set(CPACK_PACKAGE_CONTACT "${VODBRIDGE_PACKAGE_CONTACT}")
# The package installs exactly what `cmake --install` installs, under the
# configured prefix; the pkg-config file and the module are written for it.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# A package must carry the product's passphrase: cpack refuses a tree that
# uses the development passphrase (scripts/package refuses before building).
set(CPACK_VODBRIDGE_DEVELOPMENT_PASSPHRASE ${VODBRIDGE_DEVELOPMENT_PASSPHRASE})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(_vodbridge_exact "libvodbridge1 (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvodbridge1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "string cipher, encrypted-address fetch and video-list adapter
A shared library that a host application loads by name and calls through
five C functions: core_encrypt and core_decrypt (AES-256-CBC and Base64),
get_url (a fetch of an address held in encrypted form), api_json (one page
of a video catalogue, reshaped to the host's JSON form) and free_ptr for
every reply.")
# A shlibs file, and the ldconfig trigger that Debian's policy asks for
# (CPack itself only writes postinst and postrm scripts that call ldconfig).
# Depends is set by PackageDepends.cmake when cpack runs.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # only libvodbridge1 has a library
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/libvodbridge1/triggers)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvodbridge-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_vodbridge_exact}")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "string cipher and video-list adapter - development files
The C header vodbridge.h, the C++ wrapper vodbridge.hpp, the version
macros, the link-time library link, the pkg-config file and the CMake
package (find_package(vodbridge)) for building hosts of libvodbridge1,
and the manual page libvodbridge(3).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vodbridge-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# dpkg-shlibdeps adds the C and C++ runtimes; it has no information on the
# library built here (PackageDepends.cmake shows it where that is), which is
# named exactly.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_vodbridge_exact}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "string cipher and video-list adapter - command-line host
The vodbridge command calls libvodbridge1 as a host does: it encrypts and
decrypts text, fetches encrypted addresses, asks a catalogue server for a
page of its list, and runs a demonstration against a sample server on
the loopback interface.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vodbridge)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${_vodbridge_exact}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/python3-vodbridge/postinst
  ${PROJECT_SOURCE_DIR}/packaging/python3-vodbridge/prerm)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "string cipher and video-list adapter - Python module
The vodbridge module calls libvodbridge1 through ctypes: text in as str or
bytes, replies copied into Python objects and released at once, the
api_json reply parsed, and the key id of the library loaded.")

# The copyright file (Debian's machine-readable form, with the licence text
# of LICENSE) and the changelog of every package.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _vodbridge_license)
string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" _vodbridge_license "${_vodbridge_license}")
string(REGEX REPLACE "\n$" "" _vodbridge_license "${_vodbridge_license}")
string(REGEX REPLACE "\n\n" "\n.\n" _vodbridge_license "${_vodbridge_license}")
string(REGEX REPLACE "\n" "\n " _vodbridge_license "${_vodbridge_license}")
set(VODBRIDGE_PACKAGE_DOC_DIR ${PROJECT_BINARY_DIR}/package-doc)
file(WRITE ${VODBRIDGE_PACKAGE_DOC_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vodbridge

Files: *
Copyright: 2026 The vodbridge developers
License: Expat

License: Expat
 ${_vodbridge_license}
")
# The date of the release entry: SOURCE_DATE_EPOCH when set, else now.
string(TIMESTAMP VODBRIDGE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${VODBRIDGE_PACKAGE_DOC_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${VODBRIDGE_PACKAGE_DOC_DIR}/changelog RESULT_VARIABLE _vodbridge_rc)
if(NOT _vodbridge_rc EQUAL 0)
  message(FATAL_ERROR "gzip of the package changelog failed")
endif()
foreach(_vodbridge_component runtime dev tools python)
  string(TOUPPER ${_vodbridge_component} _vodbridge_upper)
  install(FILES ${VODBRIDGE_PACKAGE_DOC_DIR}/copyright ${VODBRIDGE_PACKAGE_DOC_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_vodbridge_upper}_PACKAGE_NAME}
    COMPONENT ${_vodbridge_component} EXCLUDE_FROM_ALL)
endforeach()

# Read by cpack before it makes the packages: the passphrase check, then the
# Depends of libvodbridge1 from dpkg-shlibdeps.
set(CPACK_VODBRIDGE_PASSPHRASE_CHECK ${CMAKE_CURRENT_LIST_DIR}/PackagePassphraseCheck.cmake)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/PackageDepends.cmake
  INPUT ${PROJECT_SOURCE_DIR}/cmake/PackageDepends.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/PackageDepends.cmake)
include(CPack)
