#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cli {

// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) that answers
// every request with one fixed body, with Content-Length, keeping
// connections open between requests. Serves until destroyed.
class CatalogueServer {
 public:
  explicit CatalogueServer(std::string body,
                           std::string contentType = "application/json; charset=utf-8");
  ~CatalogueServer();
  CatalogueServer(const CatalogueServer&) = delete;
  CatalogueServer& operator=(const CatalogueServer&) = delete;

  int port() const { return port_; }
  // The request target of the latest request ("" before the first).
  std::string lastTarget() const;

 private:
  void acceptLoop();
  void serve(int connection);

  const std::string response_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string lastTarget_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace cli
