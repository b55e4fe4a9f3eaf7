#include "forked_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace vodbridge::testing {
namespace {

using End = CannedRoute::End;

bool sendAll(int fd, const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t sent = send(fd, data, left, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    left -= static_cast<std::size_t>(sent);
  }
  return true;
}

void resetConnection(int fd) {
  const linger abortive{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

void serveConnection(int fd, const std::vector<CannedRoute>& routes) {
  static const CannedRoute notFound{
      "", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", End::kClose};
  std::string pending;
  char buffer[16384];
  for (;;) {
    const std::size_t headEnd = pending.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      if (pending.size() > (1 << 20)) break;
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // "GET <target> HTTP/1.1"
    const std::size_t targetStart = pending.find(' ') + 1;
    const std::string target = pending.substr(targetStart, pending.find(' ', targetStart) - targetStart);
    pending.erase(0, headEnd + 4);
    const CannedRoute* route = &notFound;
    for (const CannedRoute& candidate : routes) {
      if (target.rfind(candidate.prefix, 0) == 0) {
        route = &candidate;
        break;
      }
    }
    if (route->end == End::kReset) {
      resetConnection(fd);
      break;
    }
    if (!sendAll(fd, route->response) || route->end == End::kClose) break;
  }
  close(fd);
}

[[noreturn]] void serveForever(int listener,
                               const std::function<std::vector<CannedRoute>()>& makeRoutes) {
  const std::vector<CannedRoute> routes = makeRoutes();
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(serveConnection, fd, std::cref(routes)).detach();
  }
}

}  // namespace

ForkedServer::ForkedServer(const std::function<std::vector<CannedRoute>()>& makeRoutes) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 256) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("server socket: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  child_ = fork();
  if (child_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (child_ == 0) serveForever(listener, makeRoutes);
  close(listener);
}

ForkedServer::~ForkedServer() {
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
}

std::string ForkedServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::string okResponse(const std::string& body, const std::string& contentType) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace vodbridge::testing
