# SPDX-License-Identifier: MIT
# Tests of the library as a guest in someone else's process: unloading,
# very large inputs, and memory checking of the C hosts.

# dlopen, use, dlclose, dlopen again, use again.
add_executable(unload_test unload_test.c)
target_link_libraries(unload_test PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_options(unload_test PRIVATE -std=c11 -Wall -Wextra -Wpedantic -Werror)
target_compile_definitions(unload_test PRIVATE _POSIX_C_SOURCE=200809L)
add_test(NAME unload COMMAND unload_test $<TARGET_FILE:vodbridge_testlib>)

vodbridge_gtest(big_input_test big_input_test.cpp LABEL big)
target_link_libraries(big_input_test PRIVATE vodbridge_test_support)
target_include_directories(big_input_test PRIVATE ${PROJECT_SOURCE_DIR}/bench)

# A host in a small memory control group (skipped where none can be made).
vodbridge_gtest(memory_cgroup_test memory_cgroup_test.cpp LABEL big)
target_link_libraries(memory_cgroup_test PRIVATE vodbridge_test_support)
target_include_directories(memory_cgroup_test PRIVATE ${PROJECT_SOURCE_DIR}/bench)

# memcheck over the C hosts: no definitely or indirectly lost block and no
# memory error. What the process-wide HTTP client keeps until exit is "still
# reachable" and allowed. Meaningless in sanitizer builds.
find_program(VALGRIND_COMMAND valgrind)
if(VODBRIDGE_SANITIZE STREQUAL "" AND NOT VALGRIND_COMMAND)
  message(WARNING "valgrind not found: the memcheck tests are not run (scripts/setup installs it).")
elseif(VODBRIDGE_SANITIZE STREQUAL "")
  set(memcheck ${VALGRIND_COMMAND} --quiet --error-exitcode=99 --leak-check=full
      --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect)
  add_test(NAME c_host_memcheck
    COMMAND ${memcheck} $<TARGET_FILE:c_host_test> $<TARGET_FILE:vodbridge_testlib>)
  add_test(NAME unload_memcheck
    COMMAND ${memcheck} $<TARGET_FILE:unload_test> $<TARGET_FILE:vodbridge_testlib>)
  set_tests_properties(c_host_memcheck unload_memcheck PROPERTIES LABELS memcheck)
endif()

# Misbehaving servers, TLS peers and proxies through get_url and api_json.
vodbridge_gtest(fault_injection_test fault_injection_test.cpp fault_calls.cpp)
target_link_libraries(fault_injection_test PRIVATE vodbridge_test_support)
vodbridge_gtest(peer_fault_test peer_fault_test.cpp fault_calls.cpp)
target_link_libraries(peer_fault_test PRIVATE vodbridge_test_support)

# Every producing export from many threads against good and bad servers,
# for a bounded time (VODBRIDGE_STRESS_SECONDS and friends, see the source).
vodbridge_gtest(stress_test stress_test.cpp
  CONCURRENT Stress.ConcurrentCallsOfEveryExportStayRightAndReleaseWhatTheyTake)
target_link_libraries(stress_test PRIVATE vodbridge_test_support)
