#pragma once
// The idle easy handles of the process-wide client, each holding at most one
// connection, kept by origin for the next request there.

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vodbridge {

// An easy handle and the sockets it has open. The handle is cleaned up
// (closing its connection) when this is destroyed.
struct HttpHandle {
  explicit HttpHandle(CURL* easy);
  HttpHandle(const HttpHandle&) = delete;
  HttpHandle& operator=(const HttpHandle&) = delete;
  ~HttpHandle();

  void socketOpened(curl_socket_t socket);
  void socketClosed(curl_socket_t socket);
  // From now on anySocketConnected() looks only at sockets opened later.
  void markSocketsAsOld();
  // True once a socket opened since the mark has completed the TCP handshake.
  bool anySocketConnected() const;

  CURL* curl;

 private:
  struct Socket {
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool old = false;
  };
  std::array<Socket, 4> sockets_;
};

struct PoolLimits {
  std::size_t idlePerOrigin = 2;
  std::size_t idleTotal = 100;
  std::chrono::steady_clock::duration maxIdle = std::chrono::seconds(90);
};

// Safe for concurrent use. Handles idle longer than the limit are cleaned up
// whenever the pool is used; nothing runs in the background.
class HandlePool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HandlePool(PoolLimits limits = {}) : limits_(limits) {}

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

 private:
  struct Idle {
    std::unique_ptr<HttpHandle> handle;
    Clock::time_point since;
    std::thread::id user;  // the thread that gave it back
  };
  using Doomed = std::vector<std::unique_ptr<HttpHandle>>;

  void dropExpired(Clock::time_point now, Doomed& doomed);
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
};

}  // namespace vodbridge
