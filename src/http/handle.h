// SPDX-License-Identifier: MIT
#pragma once
// An easy handle and the sockets it has opened, with the clock of a new
// connection's set-up (the TCP phase, then the TLS phase). A process only
// ever uses the connections it opened itself: after fork() the child lets
// go of every inherited socket without sending anything on it.

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vodbridge {

class HttpHandle {
 public:
  using Clock = std::chrono::steady_clock;

  // A new easy handle that tracks its own sockets; null when curl cannot
  // make one. Every other option is the caller's.
  static std::unique_ptr<HttpHandle> create();
  // The handle of an easy handle create() made (curl's callbacks get only
  // the easy handle).
  static HttpHandle* of(CURL* curl);

  HttpHandle(const HttpHandle&) = delete;
  HttpHandle& operator=(const HttpHandle&) = delete;
  // Cleans up the easy handle, closing its connection, unless abandoned.
  // A fork waits for the cleanup of a TLS handle.
  ~HttpHandle();

  // For a handle another process made (this one is its fork child): the
  // destructor then leaves the easy handle and its connection untouched.
  void abandon() { curl_ = nullptr; }

  CURL* curl() const { return curl_; }

  // The pool key (origin and proxy) whose options the user last set on the
  // easy handle, for the next user to keep what stays the same; empty at
  // first.
  std::string& optionsSetFor() { return optionsSetFor_; }

  // How far the set-up of the current exchange's connection has come.
  struct SetupPhase {
    enum class Kind { kTcp, kTls } kind;
    Clock::duration elapsed;  // since the phase began
  };

  // Starts the set-up clock of a new exchange at `now`: only sockets opened
  // from now on count.
  void startSetupClock(Clock::time_point now);
  // The phase at `now`: TCP until a socket opened since the clock started
  // has completed its handshake, TLS from the moment that is first seen.
  // Nullopt during the first moments of an exchange, when a reused
  // connection needs no look at the sockets (a system call each).
  std::optional<SetupPhase> setupPhase(Clock::time_point now);
  // Called as a TLS set-up begins, its TCP connection being up: curl tells
  // neither moment of a set-up that then fails.
  void tlsBegins(Clock::time_point now) {
    if (!tlsBegan_) tlsBegan_ = now;
  }
  // Since the set-up clock started: how long until the first TLS set-up
  // began, and whether a socket was opened (a new connection was tried).
  std::optional<Clock::duration> untilTlsBegan() const {
    return tlsBegan_ ? std::optional<Clock::duration>(*tlsBegan_ - setupStart_) : std::nullopt;
  }
  bool openedSocket() const { return openedSocket_; }

  // What an exchange learned of the connection it used, right after it
  // ended: its TLS session (null over plain TCP) and whether it multiplexes
  // streams (HTTP/2).
  void noteConnection(SSL* tls, bool multiplexed);
  // From the opening of a socket for an https exchange (the key set through
  // optionsSetFor() names the scheme) a fork waits for this handle, until
  // this is called: once the connection is ready, or the exchange has ended.
  void tlsSetupDone();
  // True unless the server has sent something on the kept connection since
  // the last exchange ended: bytes past the response's end, a close, a TLS
  // alert. Such a connection is out of step with its server. A multiplexed
  // connection may carry frames at any time and counts as quiet.
  bool connectionIsQuiet() const;

  // The running process: kept current across fork() (getpid() is a system
  // call).
  static pid_t currentProcess();

  // Fork handlers, for the client's: before fork() no handle may be in the
  // middle of being made, of a TLS set-up or of a TLS cleanup (prepareFork()
  // waits for that and holds off new such work, first, before any lock is
  // taken), and the socket list must be free (lockSocketsForFork(), last);
  // after it, the parent goes on, and the child closes its copies of the
  // parent's sockets (which sends nothing while the parent holds them) and
  // forgets them.
  static void prepareFork();
  static void lockSocketsForFork();
  static void afterForkInParent();
  static void afterForkInChild();

 private:
  explicit HttpHandle(CURL* easy) : curl_(easy) {}

  static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) noexcept;
  static int onCloseSocket(void* self, curl_socket_t socket) noexcept;
  bool anyNewSocketConnected() const;

  struct Socket {
    curl_socket_t socket;
    bool old;  // opened before the set-up clock started
  };

  CURL* curl_;
  std::vector<Socket> sockets_;
  SSL* tls_ = nullptr;  // valid while a socket is open: curl frees it before closing the socket
  bool multiplexed_ = false;
  bool inTlsSetup_ = false;  // counted in the work a fork waits for
  Clock::time_point setupStart_;
  std::optional<Clock::time_point> tcpUp_;
  std::optional<Clock::time_point> tlsBegan_;
  bool openedSocket_ = false;
  std::string optionsSetFor_;
};

}  // namespace vodbridge
