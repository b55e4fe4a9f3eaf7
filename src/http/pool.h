// SPDX-License-Identifier: MIT
#pragma once
// The idle easy handles of the client, each holding at most one connection,
// kept by origin for the next request there.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/handle.h"

namespace vodbridge::http {

struct PoolLimits {
  std::size_t idlePerOrigin;
  std::size_t idleTotal;
  std::chrono::steady_clock::duration maxIdle;
};

// Safe for concurrent use. Handles idle longer than the limit are cleaned up
// whenever the pool is used; nothing runs in the background. The idle
// handles belong to the process that gave them back: in a fork child they
// are abandoned at the first use, and the child's pool starts empty.
class HandlePool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HandlePool(const PoolLimits& limits) : limits_(limits), owner_(HttpHandle::currentProcess()) {}

  // An idle handle for `key` (the calling thread's own last one if idle,
  // else the most recently returned), or null.
  std::unique_ptr<HttpHandle> take(std::string_view key, Clock::time_point now);

  // Keeps `handle` for the next request to `key`, unless that would pass the
  // idle limits (then the oldest idle handle of the pool, or this one when its
  // origin already has its share, is cleaned up).
  void giveBack(std::string key, std::unique_ptr<HttpHandle> handle, Clock::time_point now);

  std::size_t idleCount() const;

  // Applies from the next use on; handles over the new limits go then.
  void setLimits(const PoolLimits& limits);

  // Cleans up the handles that are idle past the limit at `now`, as take()
  // and giveBack() do at most once a second.
  void dropIdle(Clock::time_point now);

  // Fork handlers, for the client's: the pool's lock is held across fork().
  void prepareFork();
  void afterFork();

 private:
  struct Idle {
    std::unique_ptr<HttpHandle> handle;
    Clock::time_point since;
    std::thread::id user;  // the thread that gave it back
  };
  using Doomed = std::vector<std::unique_ptr<HttpHandle>>;

  void dropExpired(Clock::time_point now, Doomed& doomed);
  void abandonInherited();
  void dropOldest(Doomed& doomed);

  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };

  PoolLimits limits_;  // guarded by mutex_
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Idle>, KeyHash, std::equal_to<>> idle_;
  std::size_t idleCount_ = 0;
  Clock::time_point lastSweep_{};
  pid_t owner_;  // the process whose connections the idle handles hold
};

}  // namespace vodbridge::http
