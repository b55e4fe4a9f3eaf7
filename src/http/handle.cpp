// SPDX-License-Identifier: MIT
#include "http/handle.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "http/wakeup_pair.h"
#include "process/fork.h"
#include "process/lifetime.h"

namespace vodbridge::http {
namespace {

// A reused connection is ready at once: the sockets are looked at only once
// a set-up has taken this long.
constexpr auto kSocketCheckDelay = std::chrono::milliseconds(200);
// The longest one wait for the network lasts: curl's own timers (and the
// progress guard, run after each wait) may call for less.
constexpr int kLongestWaitMs = 1000;

std::atomic<pid_t> g_process{getpid()};

// Every socket the handles of this process have open.
struct SocketList {
  std::mutex mutex;
  std::vector<curl_socket_t> sockets;  // guarded by mutex

  SocketList() {
    // Free across fork(); the child closes its copies of the parent's
    // sockets (which sends nothing while the parent holds them) and forgets
    // them.
    process::onFork(process::ForkStage::kSockets, {
        .prepare = [] { socketList().mutex.lock(); },
        .inParent = [] { socketList().mutex.unlock(); },
        .inChild =
            [] {
              SocketList& list = socketList();
              for (curl_socket_t socket : list.sockets) ::close(socket);
              list.sockets.clear();
              g_process.store(getpid(), std::memory_order_relaxed);
              list.mutex.unlock();
            },
    });
  }

  static SocketList& socketList() {
    static process::Lifetime<SocketList> list;
    return *list;
  }
};

void registerSocket(curl_socket_t socket) {
  SocketList& list = SocketList::socketList();
  std::lock_guard lock(list.mutex);
  list.sockets.push_back(socket);
}

void unregisterSocket(curl_socket_t socket) {
  SocketList& list = SocketList::socketList();
  std::lock_guard lock(list.mutex);
  auto found = std::find(list.sockets.begin(), list.sockets.end(), socket);
  if (found == list.sockets.end()) return;
  *found = list.sockets.back();
  list.sockets.pop_back();
}

// What curl_easy_perform would answer for a multi handle's failure.
CURLcode transferCode(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
}

}  // namespace

std::unique_ptr<HttpHandle> HttpHandle::create() {
  SocketList::socketList();  // its fork stage is in place before any socket
  CURL* curl = nullptr;
  CURLM* multi = nullptr;
  {
    // curl's global lock; and a fork does not come before the multi
    // handle's socket pair is marked, so that no program a fork child
    // executes inherits it.
    process::LockingWork work;
    // One at a time: another new pair would look the same. (Never held
    // across a fork, which waits for every LockingWork.)
    static std::mutex making;
    std::lock_guard one(making);
    curl = curl_easy_init();
    if (curl != nullptr) multi = curl_multi_init();
    if (multi != nullptr) {
      markWakeupPairCloseOnExec(multi);
    } else if (curl != nullptr) {
      curl_easy_cleanup(curl);
    }
  }
  if (multi == nullptr) return nullptr;
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);  // one connection per handle
  std::unique_ptr<HttpHandle> handle(new HttpHandle(curl, multi));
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
  if (curl_ == nullptr) return;
  process::LockingWork work;  // a TLS connection's close takes OpenSSL's locks
  curl_multi_cleanup(multi_);  // closes the connection it keeps
  curl_easy_cleanup(curl_);
}

// curl_easy_perform's loop, with the fork fence around each step that runs
// curl on the CPU and not around the waits between them.
CURLcode HttpHandle::perform() {
  {
    process::LockingWork work;
    const CURLMcode added = curl_multi_add_handle(multi_, curl_);
    if (added != CURLM_OK) return transferCode(added);
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode code;
    {
      process::LockingWork work;
      code = curl_multi_perform(multi_, &running);
    }
    if (code == CURLM_OK && running != 0) code = curl_multi_poll(multi_, nullptr, 0, kLongestWaitMs, nullptr);
    if (code != CURLM_OK) {
      result = transferCode(code);
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl_) result = message->data.result;
      }
      break;
    }
  }
  process::LockingWork work;  // ending the transfer may close a TLS connection
  curl_multi_remove_handle(multi_, curl_);
  return result;
}

// A socket that cannot be tracked is not handed to curl: the connection
// attempt fails instead of going unwatched. Programs the host starts do not
// inherit it.
curl_socket_t HttpHandle::onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) noexcept {
  curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  auto* handle = static_cast<HttpHandle*>(self);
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
  for (const Socket& s : sockets_) {
    char byte;
    if (recv(s.socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      return false;
    }
  }
  return tls_ == nullptr || SSL_has_pending(tls_) == 0;
}

pid_t HttpHandle::currentProcess() { return g_process.load(std::memory_order_relaxed); }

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

}  // namespace vodbridge::http
