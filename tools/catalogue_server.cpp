#include "catalogue_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace cli {

CatalogueServer::CatalogueServer(std::string body, std::string contentType)
    : response_("HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

CatalogueServer::~CatalogueServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);  // wakes accept()
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
  }
  for (std::thread& worker : workers_) worker.join();
  ::close(listener_);
}

std::string CatalogueServer::lastTarget() const {
  std::lock_guard lock(mutex_);
  return lastTarget_;
}

void CatalogueServer::acceptLoop() {
  while (!stopping_) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(connection);
      return;
    }
    connections_.push_back(connection);
    workers_.emplace_back([this, connection] { serve(connection); });
  }
}

// Reads request heads (GET, no body) and answers each one, until the peer
// closes the connection or the server stops.
void CatalogueServer::serve(int connection) {
  std::string pending;
  char buffer[16384];
  for (;;) {
    std::size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) {
        std::lock_guard lock(mutex_);
        std::erase(connections_, connection);
        ::close(connection);
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t targetStart = pending.find(' ') + 1;
    const std::size_t targetEnd = pending.find(' ', targetStart);
    {
      std::lock_guard lock(mutex_);
      lastTarget_ = pending.substr(targetStart, targetEnd - targetStart);
    }
    pending.erase(0, headEnd + 4);
    for (std::size_t sent = 0; sent < response_.size();) {
      const ssize_t n = ::send(connection, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace cli
