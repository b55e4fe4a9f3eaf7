// SPDX-License-Identifier: MIT
#pragma once
// Scaled-down request bounds and memory budget for the length of a test.

#include <cstddef>

#include "http/client.h"
#include "memory/budget.h"

namespace testsupport {

// Sets `limits` for every request from now on, and restores the shipped
// limits when it goes out of scope. The client is made (and reads its
// environment) at construction if it was not yet.
class ScaledLimits {
 public:
  explicit ScaledLimits(const vodbridge::ClientLimits& limits) {
    vodbridge::HttpClient::TestSeam::setLimits(limits);
  }
  ~ScaledLimits() { vodbridge::HttpClient::TestSeam::setLimits(vodbridge::ClientLimits{}); }
  ScaledLimits(const ScaledLimits&) = delete;
  ScaledLimits& operator=(const ScaledLimits&) = delete;
};

// Sets the process's memory budget to `bytes`, and restores the one read at
// start when it goes out of scope.
class ScaledMemoryBudget {
 public:
  explicit ScaledMemoryBudget(std::size_t bytes) { vodbridge::setMemoryBudgetForTesting(bytes); }
  ~ScaledMemoryBudget() { vodbridge::setMemoryBudgetForTesting(0); }
  ScaledMemoryBudget(const ScaledMemoryBudget&) = delete;
  ScaledMemoryBudget& operator=(const ScaledMemoryBudget&) = delete;
};

}  // namespace testsupport
