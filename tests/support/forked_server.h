// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A canned answer for requests whose target starts with `prefix`.
struct CannedRoute {
  enum class End {
    kKeepAlive,  // the connection stays open for the next request
    kClose,      // closed after the answer
    kReset,      // reset (RST) at once after the request, no answer
  };
  std::string prefix;
  std::string response;  // the raw bytes sent: status line, head and body
  End end = End::kKeepAlive;
};

// A loopback HTTP/1.1 server on 127.0.0.1 in a child process of its own,
// so that its memory, threads and descriptors stay out of what the test
// process measures. `makeRoutes` runs once, in the child; each request gets
// the first route whose prefix starts its target (no match: a 404 and a
// close). Any number of connections at once. Stopped on destruction, or
// when the thread that made it ends (make it on a thread that outlives its
// use), or when its parent is killed.
class ForkedServer {
 public:
  explicit ForkedServer(const std::function<std::vector<CannedRoute>()>& makeRoutes);
  ~ForkedServer();
  ForkedServer(const ForkedServer&) = delete;
  ForkedServer& operator=(const ForkedServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& target = "/") const;

 private:
  pid_t child_ = -1;
  int port_ = 0;
};

// A complete 200 response with Content-Length.
std::string okResponse(const std::string& body, const std::string& contentType = "text/plain");

}  // namespace testsupport
