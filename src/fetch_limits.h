#pragma once
// The bounds the client puts on its requests and its idle connections.
// Internal: tests and benchmarks scale them down.

#include <chrono>
#include <cstddef>

#include "http_pool.h"

namespace vodbridge {

struct FetchLimits {
  std::chrono::milliseconds tcpConnect{30'000};   // name lookup and TCP handshake
  std::chrono::milliseconds tlsHandshake{10'000};  // from TCP up to the secured connection
  std::chrono::milliseconds stall{60'000};         // no byte received once connected
  std::size_t maxBody = std::size_t{256} << 20;    // body bytes after inflating
  PoolLimits pool;                                 // idle connections kept
};

FetchLimits fetchLimits();

// Replaces the limits: the request bounds for every request that starts
// afterwards, the pool limits from the pool's next use. For tests.
void setLimitsForTesting(const FetchLimits& limits);

// The request bounds in force, read without a lock (`pool` is left default).
FetchLimits requestBounds();

// The client's pool: it takes the pool limits now and whenever they change.
void governPoolLimits(HandlePool& pool);

// Closes the idle connections of the process-wide client now, as the idle
// limit would once passed. For tests.
void closeIdleConnectionsForTesting();

}  // namespace vodbridge
