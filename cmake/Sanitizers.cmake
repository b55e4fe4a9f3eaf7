# SPDX-License-Identifier: MIT
# Sanitizer and fuzzing builds. Each kind gets a build directory of its own:
#
#   -DVODBRIDGE_SANITIZE=address,undefined   ASan + UBSan, every report fatal
#   -DVODBRIDGE_SANITIZE=thread              TSan
#   -DVODBRIDGE_LIBFUZZER=ON                 fuzz targets as libFuzzer binaries
#                                            (clang only; pair with address,undefined)
#
# The flags apply to every target, so the library code, the tests and the
# fuzz targets are all instrumented. libcurl, OpenSSL and zlib come from the
# system uninstrumented: reports stop at their boundary.

set(VODBRIDGE_SANITIZE "" CACHE STRING
  "Sanitizers for every target: empty, address,undefined, or thread")
set_property(CACHE VODBRIDGE_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")
option(VODBRIDGE_LIBFUZZER "Build the fuzz targets as libFuzzer binaries (clang)" OFF)

# Hosts built elsewhere (the Python interpreter) can load an instrumented
# library only with the sanitizer runtime preloaded: tests of such hosts add
# this to their ENVIRONMENT.
set(VODBRIDGE_FOREIGN_HOST_ENVIRONMENT "")

set(VODBRIDGE_CLANG_SANITIZER FALSE)
if(VODBRIDGE_SANITIZE STREQUAL "address,undefined")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(runtime libclang_rt.asan-x86_64.so)
  else()
    set(runtime libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  # The interpreter keeps its own allocations until exit by design; its leaks
  # are not ours, and the C host and the GoogleTest binaries check ours.
  set(VODBRIDGE_FOREIGN_HOST_ENVIRONMENT
    "LD_PRELOAD=${runtime_path}" "ASAN_OPTIONS=detect_leaks=0")
elseif(VODBRIDGE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VODBRIDGE_SANITIZE STREQUAL "")
  message(FATAL_ERROR
    "VODBRIDGE_SANITIZE must be empty, address,undefined or thread (not ${VODBRIDGE_SANITIZE}).")
endif()
if(NOT VODBRIDGE_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(VODBRIDGE_CLANG_SANITIZER TRUE)
endif()

if(VODBRIDGE_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VODBRIDGE_LIBFUZZER needs clang: configure with CC=clang CXX=clang++.")
  endif()
  # Coverage feedback from all the code, not only the fuzz entry points.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Clang leaves the sanitizer runtime out of shared libraries: the executable
# that loads them provides it, so their link cannot require every symbol.
if(VODBRIDGE_CLANG_SANITIZER)
  set(VODBRIDGE_SHARED_LINK_CHECK "")
else()
  set(VODBRIDGE_SHARED_LINK_CHECK -Wl,--no-undefined)
endif()
