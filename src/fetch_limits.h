#pragma once
// The bounds the client puts on one request. Internal: tests scale them down.

#include <chrono>
#include <cstddef>

namespace vodbridge {

struct FetchLimits {
  std::chrono::milliseconds tcpConnect{30'000};   // name lookup and TCP handshake
  std::chrono::milliseconds tlsHandshake{10'000};  // from TCP up to the secured connection
  std::chrono::milliseconds stall{60'000};         // no byte received once connected
  std::size_t maxBody = std::size_t{256} << 20;    // body bytes after inflating
};

FetchLimits fetchLimits();

// Replaces the bounds for every request that starts afterwards. For tests.
void setLimitsForTesting(const FetchLimits& limits);

}  // namespace vodbridge
