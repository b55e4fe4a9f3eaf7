// SPDX-License-Identifier: MIT
#include "support/forked_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "loopback/http_server.h"

namespace testsupport {
namespace {

using End = CannedRoute::End;

loopback::Response answer(const std::vector<CannedRoute>& routes, const loopback::Request& request) {
  for (const CannedRoute& route : routes) {
    if (!request.target.starts_with(route.prefix)) continue;
    switch (route.end) {
      case End::kKeepAlive: return {route.response, loopback::Response::Then::kKeepOpen};
      case End::kClose: return {route.response, loopback::Response::Then::kClose};
      case End::kReset: return {{}, loopback::Response::Then::kReset};
    }
  }
  return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
          loopback::Response::Then::kClose};
}

// The child: a loopback server with the routes, until it is killed or its
// parent ends (killed by the kernel for memory, say). It tells the parent its
// port through `report`.
[[noreturn]] void serveInChild(const std::function<std::vector<CannedRoute>()>& makeRoutes, int report,
                               pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  const std::vector<CannedRoute> routes = makeRoutes();
  loopback::HttpServer server([&routes](const loopback::Request& request) { return answer(routes, request); });
  const std::uint16_t port = server.port();
  (void)!::write(report, &port, sizeof port);
  ::close(report);
  for (;;) ::pause();
}

}  // namespace

ForkedServer::ForkedServer(const std::function<std::vector<CannedRoute>()>& makeRoutes) {
  const pid_t parent = getpid();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  child_ = fork();
  if (child_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (child_ == 0) {
    ::close(report[0]);
    serveInChild(makeRoutes, report[1], parent);
  }
  ::close(report[1]);
  std::uint16_t port = 0;
  const bool reported = ::read(report[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port);
  ::close(report[0]);
  if (!reported) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    throw std::runtime_error("forked server: the child did not start its server");
  }
  port_ = port;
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
  return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace testsupport
