// SPDX-License-Identifier: MIT
#pragma once
// An HTTP/2 server over TLS on 127.0.0.1 that, once it has answered a
// request on a connection, lets that connection take no further request:
// it sends SETTINGS_MAX_CONCURRENT_STREAMS=0, or GOAWAY. It speaks just
// enough HTTP/2 for that (no header decoding: every request gets
// "reply <connection number>"), one thread per connection.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback/http_server.h"

namespace testsupport {

class Http2RefusingServer {
 public:
  enum class Refusal { kNoNewStreams, kGoaway };
  enum class When {
    kWithTheResponse,   // right behind the response's last frame
    kOnceIdle,          // when refuseIdleConnections() is called
    kAtTheNextRequest,  // instead of answering the connection's second request
  };

  Http2RefusingServer(const loopback::TlsFiles& tls, Refusal refusal, When when);
  Http2RefusingServer(const Http2RefusingServer&) = delete;
  Http2RefusingServer& operator=(const Http2RefusingServer&) = delete;
  ~Http2RefusingServer();

  std::string url(const std::string& path) const;
  std::size_t connectionCount() const { return connections_.load(); }
  // kOnceIdle: sends the refusal on every connection that has answered a
  // request, and returns once it is written.
  void refuseIdleConnections();

 private:
  void acceptLoop();
  void serve(int socket, std::size_t connection);

  void* context_ = nullptr;  // SSL_CTX*
  Refusal refusal_;
  When when_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<int> refuseRequests_{0};  // refuseIdleConnections() calls so far
  std::atomic<std::size_t> refusalsWritten_{0};
  std::atomic<std::size_t> answeredConnections_{0};
  std::mutex mutex_;
  std::vector<int> sockets_;          // guarded by mutex_
  std::vector<std::thread> threads_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace testsupport
