#pragma once
// Scaled-down request bounds for the length of a test.

#include "http/client.h"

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

}  // namespace testsupport
