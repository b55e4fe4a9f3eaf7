// SPDX-License-Identifier: MIT
#pragma once
// How tests change the library's process-wide state, all one way: each
// module that holds some declares a `TestSeam` of static functions in its
// own header, and tests reach those only through the helpers here. What can
// change while a process runs (request bounds, the memory budget) is changed
// for one scope and put back at its end; what a process reads once (its
// settings) is given at its start, in place of its environment. What the
// environment itself does is tested in child processes (runProgram).

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "http/client.h"
#include "memory/budget.h"
#include "process/settings.h"

namespace testsupport {

// Sets `limits` for every request from now on, and restores the shipped
// limits when it goes out of scope. The client is made (and takes the
// process's settings) at construction if it was not yet.
class ScaledLimits {
 public:
  explicit ScaledLimits(const vodbridge::http::ClientLimits& limits) {
    vodbridge::http::HttpClient::TestSeam::setLimits(limits);
  }
  ~ScaledLimits() { vodbridge::http::HttpClient::TestSeam::setLimits(vodbridge::http::ClientLimits{}); }
  ScaledLimits(const ScaledLimits&) = delete;
  ScaledLimits& operator=(const ScaledLimits&) = delete;
};

// Sets the process's memory budget to `bytes`, and restores the one in
// force at start when it goes out of scope.
class ScaledMemoryBudget {
 public:
  explicit ScaledMemoryBudget(std::size_t bytes) { vodbridge::memory::MemoryBudgetTestSeam::setBudget(bytes); }
  ~ScaledMemoryBudget() { vodbridge::memory::MemoryBudgetTestSeam::setBudget(0); }
  ScaledMemoryBudget(const ScaledMemoryBudget&) = delete;
  ScaledMemoryBudget& operator=(const ScaledMemoryBudget&) = delete;
};

// Makes the process start with `settings` (none by default: no proxy, the
// system trust store, no trace, the default budget) whatever its environment
// holds. Call it first thing in main() or a static initialiser; the test
// program stops if anything has read the settings already.
inline void startWithSettings(const vodbridge::process::Settings& settings = {}) {
  if (vodbridge::process::TestSeam::startWith(settings)) return;
  std::fputs("startWithSettings: the process's settings were read already\n", stderr);
  std::abort();
}

}  // namespace testsupport
