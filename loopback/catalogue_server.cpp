// SPDX-License-Identifier: MIT
#include "loopback/catalogue_server.h"

#include "loopback/http_server.h"

namespace loopback {

// Answers each request with the same body and status 200, recording its target under the mutex
// that lastTarget() also takes, so the newest one wins.
CatalogueServer::CatalogueServer(std::string body, std::string contentType) {
  server_ = std::make_unique<HttpServer>(
      [this, body = std::move(body), contentType = std::move(contentType)](const Request& request) {
        {
          std::lock_guard lock(mutex_);
          lastTarget_ = request.target;
        }
        return Response::text(200, body, {"Content-Type: " + contentType});
      });
}

// HttpServer is a complete type here, which destroying server_ requires.
CatalogueServer::~CatalogueServer() = default;

int CatalogueServer::port() const { return server_->port(); }

std::string CatalogueServer::lastTarget() const {
  std::lock_guard lock(mutex_);
  return lastTarget_;
}

}  // namespace loopback
