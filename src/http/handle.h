// SPDX-License-Identifier: MIT
#pragma once
// An easy handle, the multi handle that drives its transfers and keeps its
// connection, and the sockets it has opened, with the clock of a new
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

namespace vodbridge::http {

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
  // Cleans up the handle, closing its connection, unless abandoned.
  ~HttpHandle();

  // For a handle another process made (this one is its fork child): the
  // destructor then leaves the handle and its connection untouched.
  void abandon() { curl_ = nullptr; }

  CURL* curl() const { return curl_; }

  // Runs the transfer set up on curl() to its end, in the calling thread,
  // and gives its result. A fork waits only while curl runs on the CPU,
  // never while the transfer waits for the network.
  CURLcode perform();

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
  // Whether the connection the last exchange used multiplexes streams.
  bool multiplexes() const { return multiplexed_; }
  // True unless the server has sent something on the kept connection since
  // the last exchange ended: bytes past the response's end, a close, a TLS
  // alert. Such a connection is out of step with its server. Over HTTP/2
  // too: frames sent to an idle connection (a GOAWAY, or settings that allow
  // no new stream, to which curl would still hand the next request) are read
  // only by its next user.
  bool connectionIsQuiet() const;

  // The running process: kept current across fork() (getpid() is a system
  // call).
  static pid_t currentProcess();

 private:
  HttpHandle(CURL* easy, CURLM* multi) : curl_(easy), multi_(multi) {}

  static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) noexcept;
  static int onCloseSocket(void* self, curl_socket_t socket) noexcept;
  bool anyNewSocketConnected() const;

  struct Socket {
    curl_socket_t socket;
    bool old;  // opened before the set-up clock started
  };

  CURL* curl_;
  CURLM* multi_;  // holds the connection between transfers
  std::vector<Socket> sockets_;
  SSL* tls_ = nullptr;  // valid while a socket is open: curl frees it before closing the socket
  bool multiplexed_ = false;
  Clock::time_point setupStart_;
  std::optional<Clock::time_point> tcpUp_;
  std::optional<Clock::time_point> tlsBegan_;
  bool openedSocket_ = false;
  std::string optionsSetFor_;
};

}  // namespace vodbridge::http
