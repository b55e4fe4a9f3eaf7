#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace vodbridge::testing {

// An HTTP/1.1 server on 127.0.0.1 in a child process of its own, so that its
// memory and descriptors stay out of the measurements of the test process.
// It answers every request with 200 and the body that `makeBody` returns (run
// once, in the child), one request per connection. Stopped on destruction.
class ForkedBodyServer {
 public:
  explicit ForkedBodyServer(const std::function<std::string()>& makeBody);
  ~ForkedBodyServer();
  ForkedBodyServer(const ForkedBodyServer&) = delete;
  ForkedBodyServer& operator=(const ForkedBodyServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;

 private:
  pid_t child_ = -1;
  int port_ = 0;
};

}  // namespace vodbridge::testing
