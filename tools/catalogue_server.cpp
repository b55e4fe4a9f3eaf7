// SPDX-License-Identifier: MIT
#include "catalogue_server.h"

#include "loopback/http_server.h"

namespace cli {

// Answers each request with the same body and content type, both owned by the handler given to the
// HTTP server. The handler and lastTarget() share the latest request target, guarded by a mutex.
CatalogueServer::CatalogueServer(std::string body, std::string contentType) {
  server_ = std::make_unique<loopback::HttpServer>(
      [this, body = std::move(body), contentType = std::move(contentType)](const loopback::Request& request) {
        {
          // Held only for the assignment, so building the response does not block lastTarget().
          std::lock_guard lock(mutex_);
          lastTarget_ = request.target;
        }
        return loopback::Response::text(200, body, {"Content-Type: " + contentType});
      });
}

CatalogueServer::~CatalogueServer() = default;

int CatalogueServer::port() const { return server_->port(); }

std::string CatalogueServer::lastTarget() const {
  std::lock_guard lock(mutex_);
  return lastTarget_;
}

}  // namespace cli
