// SPDX-License-Identifier: MIT
#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1, for the tests, the benchmarks
// and the demo.
//
//   HttpServer server([](const Request& request) {
//     return Response::text(200, "hello");
//   });
//   fetch(server.url("/path"));
//   server.requests()[0].header("user-agent");
//
// It listens on an ephemeral port, serves every accepted connection on a
// thread of its own (keep-alive: several requests per connection), records
// each request head byte for byte, and answers with whatever bytes the
// handler scripts, then keeps the connection, closes it, resets it or stalls.
// It can misbehave on purpose: truncated bodies (a raw response shorter than
// its Content-Length, then kClose), resets, stalls, endless redirects, gzip
// variants, chunked bodies. With TLS files it speaks TLS (ALPN http/1.1 only),
// and with plainToo also plain HTTP on the same port.
// The handler is called from several threads at once. The destructor stops
// the server and joins every thread; stalled connections are released then.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "message.h"

namespace loopback {

struct TlsFiles {
  std::string certificateChain;  // PEM
  std::string privateKey;        // PEM
  int onlyVersion = 0;           // e.g. TLS1_VERSION: speak that version alone (0: OpenSSL's range)
  bool plainToo = false;         // a connection that does not open with a TLS record is served plain
};

class HttpServer {
 public:
  using Handler = std::function<Response(const Request&)>;

  explicit HttpServer(Handler handler, const TlsFiles& tls = {});
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https with TLS files).
  std::string url(std::string_view path = "/") const;
  // "<host>:<port>", e.g. to build addresses with another host name.
  std::string authority(std::string_view host = "127.0.0.1") const;

  std::vector<Request> requests() const;
  std::size_t connectionCount() const { return connections_.load(); }
  // Responses whose bytes have all been handed to the socket (or the TLS
  // layer, which writes them before it returns), counted once written.
  std::size_t responsesWritten() const { return responsesWritten_.load(); }

 private:
  void acceptLoop();
  struct ConnectionThread {
    std::thread thread;
    bool done = false;  // guarded by mutex_: the connection has ended
  };
  void serve(int socket, std::size_t connection, bool& done);

  Handler handler_;
  void* tlsContext_ = nullptr;  // SSL_CTX*
  bool plainToo_ = false;
  int listener_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> accepting_{false};
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> responsesWritten_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<int> openSockets_;
  std::list<ConnectionThread> threads_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace loopback
