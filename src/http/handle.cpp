#include "http/handle.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vodbridge {
namespace {

// A reused connection is ready at once: the sockets are looked at only once
// a set-up has taken this long.
constexpr auto kSocketCheckDelay = std::chrono::milliseconds(200);

}  // namespace

std::unique_ptr<HttpHandle> HttpHandle::create() {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return nullptr;
  std::unique_ptr<HttpHandle> handle(new HttpHandle(curl));
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &HttpHandle::onOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, handle.get());
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &HttpHandle::onCloseSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, handle.get());
  return handle;
}

HttpHandle::~HttpHandle() { curl_easy_cleanup(curl_); }

// A socket that cannot be tracked is not handed to curl: the connection
// attempt fails instead of going unwatched.
curl_socket_t HttpHandle::onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) noexcept {
  curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  try {
    static_cast<HttpHandle*>(self)->sockets_.push_back({socket, false});
  } catch (...) {
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  return socket;
}

int HttpHandle::onCloseSocket(void* self, curl_socket_t socket) noexcept {
  std::erase_if(static_cast<HttpHandle*>(self)->sockets_, [socket](const Socket& s) { return s.socket == socket; });
  return ::close(socket);
}

void HttpHandle::startSetupClock(Clock::time_point now) {
  for (Socket& s : sockets_) s.old = true;
  setupStart_ = now;
  tcpUp_.reset();
}

std::optional<HttpHandle::SetupPhase> HttpHandle::setupPhase(Clock::time_point now) {
  if (now - setupStart_ < kSocketCheckDelay) return std::nullopt;
  if (!tcpUp_ && anyNewSocketConnected()) tcpUp_ = now;
  if (tcpUp_) return SetupPhase{SetupPhase::Kind::kTls, now - *tcpUp_};
  return SetupPhase{SetupPhase::Kind::kTcp, now - setupStart_};
}

bool HttpHandle::anyNewSocketConnected() const {
  return std::any_of(sockets_.begin(), sockets_.end(), [](const Socket& s) {
    if (s.old) return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return getpeername(s.socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
  });
}

}  // namespace vodbridge
