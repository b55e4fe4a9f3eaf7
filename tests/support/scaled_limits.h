#pragma once
// Scaled-down request bounds for the length of a test.

#include "fetch_limits.h"

namespace testsupport {

// Sets `limits` for every request from now on, and restores the shipped
// bounds when it goes out of scope.
class ScaledLimits {
 public:
  explicit ScaledLimits(const vodbridge::FetchLimits& limits) { vodbridge::setLimitsForTesting(limits); }
  ~ScaledLimits() { vodbridge::setLimitsForTesting(vodbridge::FetchLimits{}); }
  ScaledLimits(const ScaledLimits&) = delete;
  ScaledLimits& operator=(const ScaledLimits&) = delete;
};

}  // namespace testsupport
