# `cpack -G DEB` in a build tree makes the Debian package: the library, the
# header, the pkg-config and CMake files and the command-line host, with the
# key of the passphrase this tree was configured with.
# Configure the package build with -DCMAKE_INSTALL_PREFIX=/usr
# (scripts/package does) so the library lands in the multiarch directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vodbridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vodbridge developers <vodbridge@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "string cipher, encrypted-address fetch and video-list adapter for host applications")
set(CPACK_PACKAGE_DESCRIPTION
  "A shared library that a host application loads by name and calls through five C functions: core_encrypt and core_decrypt (AES-256-CBC + Base64), get_url (fetch of an address held in encrypted form), api_json (one page of a video catalogue, reshaped to the host's JSON form), and free_ptr for every reply. Also ships the header, pkg-config and CMake package files, and the vodbridge command-line host.")
# The package installs exactly what `cmake --install` installs, under the
# configured prefix; the pkg-config file is written for that prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names every library the binaries need (libc6, libcurl4,
# libssl3, zlib1g, libstdc++6, libgcc-s1) with the oldest version that has
# the symbols used. For libcurl that floor is far older than the release whose
# behaviour the HTTP client was built and tested against, so it is raised.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88.1)")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file and the ldconfig trigger for the shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
# A package must carry the product's passphrase: cpack refuses a tree that
# uses the development passphrase (scripts/package refuses before building).
set(CPACK_VODBRIDGE_DEVELOPMENT_PASSPHRASE ${VODBRIDGE_DEVELOPMENT_PASSPHRASE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagePassphraseCheck.cmake)
include(CPack)
