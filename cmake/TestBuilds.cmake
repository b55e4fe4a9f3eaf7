# SPDX-License-Identifier: MIT
# Builds of the library for tests, benchmarks and fuzzers. They use a
# passphrase of their own, so known answers hold whatever passphrase the
# product build was configured with.
set(VODBRIDGE_TEST_PASSPHRASE "vodbridgeTestPassphrase000000001")
vodbridge_key_source("${VODBRIDGE_TEST_PASSPHRASE}" test_key.cpp VODBRIDGE_TEST_KEY_SOURCE)

# The shared library as a host loads it, with the test key.
vodbridge_add_library(vodbridge_testlib ${VODBRIDGE_TEST_KEY_SOURCE})
set_target_properties(vodbridge_testlib PROPERTIES OUTPUT_NAME vodbridge-test)

# The same code linked statically, so tests can reach the internals too.
add_library(vodbridge_internal STATIC ${VODBRIDGE_OBJECTS} ${VODBRIDGE_TEST_KEY_SOURCE})
target_include_directories(vodbridge_internal PUBLIC
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vodbridge_internal PUBLIC vodbridge_packages)
