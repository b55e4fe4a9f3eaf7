// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace loopback {

class HttpServer;

// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) that answers
// every request with one fixed body, with Content-Length, keeping
// connections open between requests. Serves until destroyed.
class CatalogueServer {
 public:
  explicit CatalogueServer(std::string body, std::string contentType = "application/json; charset=utf-8");
  ~CatalogueServer();
  CatalogueServer(const CatalogueServer&) = delete;
  CatalogueServer& operator=(const CatalogueServer&) = delete;

  int port() const;
  // The request target of the latest request ("" before the first).
  std::string lastTarget() const;

 private:
  mutable std::mutex mutex_;
  std::string lastTarget_;
  std::unique_ptr<HttpServer> server_;  // last: stopped first
};

}  // namespace loopback
