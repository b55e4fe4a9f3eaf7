// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vodbridge::fuzz {

// Ends the run as a crash when a property of the code under test fails, so
// the fuzzer keeps the input that showed it.
inline void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property failed: %s\n", property);
    std::abort();
  }
}

}  // namespace vodbridge::fuzz
