// SPDX-License-Identifier: MIT
#include "http/handle.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace vodbridge {
namespace {

// A reused connection is ready at once: the sockets are looked at only once
// a set-up has taken this long.
constexpr auto kSocketCheckDelay = std::chrono::milliseconds(200);

std::atomic<pid_t> g_process{getpid()};

// Work that takes process-wide locks of curl's or OpenSSL's, which no fork
// handler can hold for the child: making an easy handle (curl's global spin
// lock), a TLS connection's set-up from its socket's opening to the end of
// the handshake, and the cleanup of a TLS handle (OpenSSL's random-number,
// trust-store and object locks). A fork waits until none is in progress and
// new such work waits for the fork, without doing it all one at a time.
std::atomic<int> g_lockingWork{0};
std::atomic<bool> g_forking{false};

void beginLockingWork() {
  // Each side announces itself before it looks at the other's flag, so at
  // least one of them sees the other and gives way.
  for (;;) {
    ++g_lockingWork;
    if (!g_forking) return;
    --g_lockingWork;
    while (g_forking) std::this_thread::yield();
  }
}

void endLockingWork() { --g_lockingWork; }

bool overTls(const std::string& key) { return key.find("https://") != std::string::npos; }

// Every socket the handles of this process have open.
std::mutex g_socketsMutex;
std::vector<curl_socket_t> g_sockets;  // guarded by g_socketsMutex

void registerSocket(curl_socket_t socket) {
  std::lock_guard lock(g_socketsMutex);
  g_sockets.push_back(socket);
}

void unregisterSocket(curl_socket_t socket) {
  std::lock_guard lock(g_socketsMutex);
  auto found = std::find(g_sockets.begin(), g_sockets.end(), socket);
  if (found == g_sockets.end()) return;
  *found = g_sockets.back();
  g_sockets.pop_back();
}

}  // namespace

std::unique_ptr<HttpHandle> HttpHandle::create() {
  beginLockingWork();
  CURL* curl = curl_easy_init();
  endLockingWork();
  if (curl == nullptr) return nullptr;
  std::unique_ptr<HttpHandle> handle(new HttpHandle(curl));
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &HttpHandle::onOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, handle.get());
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &HttpHandle::onCloseSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, handle.get());
  curl_easy_setopt(curl, CURLOPT_PRIVATE, handle.get());
  return handle;
}

HttpHandle* HttpHandle::of(CURL* curl) {
  char* handle = nullptr;
  curl_easy_getinfo(curl, CURLINFO_PRIVATE, &handle);
  return reinterpret_cast<HttpHandle*>(handle);
}

HttpHandle::~HttpHandle() {
  tlsSetupDone();
  if (curl_ == nullptr) return;
  const bool tls = overTls(optionsSetFor_);
  if (tls) beginLockingWork();
  curl_easy_cleanup(curl_);
  if (tls) endLockingWork();
}

void HttpHandle::tlsSetupDone() {
  if (!inTlsSetup_) return;
  inTlsSetup_ = false;
  endLockingWork();
}

// A socket that cannot be tracked is not handed to curl: the connection
// attempt fails instead of going unwatched. Programs the host starts do not
// inherit it.
curl_socket_t HttpHandle::onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) noexcept {
  curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  auto* handle = static_cast<HttpHandle*>(self);
  if (!handle->inTlsSetup_ && overTls(handle->optionsSetFor_)) {
    beginLockingWork();
    handle->inTlsSetup_ = true;
  }
  try {
    registerSocket(socket);
    try {
      handle->sockets_.push_back({socket, false});
      handle->openedSocket_ = true;
    } catch (...) {
      unregisterSocket(socket);
      throw;
    }
  } catch (...) {
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  return socket;
}

int HttpHandle::onCloseSocket(void* self, curl_socket_t socket) noexcept {
  auto* handle = static_cast<HttpHandle*>(self);
  std::erase_if(handle->sockets_, [socket](const Socket& s) { return s.socket == socket; });
  handle->tls_ = nullptr;
  unregisterSocket(socket);  // while the number cannot yet be someone else's
  return ::close(socket);
}

void HttpHandle::noteConnection(SSL* tls, bool multiplexed) {
  tls_ = sockets_.empty() ? nullptr : tls;  // a connection closed at the exchange's end took its session along
  multiplexed_ = multiplexed;
}

bool HttpHandle::connectionIsQuiet() const {
  if (multiplexed_) return true;
  for (const Socket& s : sockets_) {
    char byte;
    if (recv(s.socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      return false;
    }
  }
  return tls_ == nullptr || SSL_has_pending(tls_) == 0;
}

pid_t HttpHandle::currentProcess() { return g_process.load(std::memory_order_relaxed); }

void HttpHandle::prepareFork() {
  g_forking = true;
  while (g_lockingWork > 0) std::this_thread::yield();
}

void HttpHandle::lockSocketsForFork() { g_socketsMutex.lock(); }

void HttpHandle::afterForkInParent() {
  g_socketsMutex.unlock();
  g_forking = false;
}

void HttpHandle::afterForkInChild() {
  for (curl_socket_t socket : g_sockets) ::close(socket);
  g_sockets.clear();
  g_process.store(getpid(), std::memory_order_relaxed);
  g_socketsMutex.unlock();
  g_lockingWork = 0;  // the count may hold a thread that was just giving way, and is not in the child
  g_forking = false;
}

void HttpHandle::startSetupClock(Clock::time_point now) {
  for (Socket& s : sockets_) s.old = true;
  setupStart_ = now;
  tcpUp_.reset();
  tlsBegan_.reset();
  openedSocket_ = false;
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
