// SPDX-License-Identifier: MIT
#include "http_server.h"

#include "listener.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace loopback {
namespace {

// Plain or TLS byte stream over one accepted socket.
class Stream {
 public:
  Stream(int socket, SSL_CTX* context, bool plainToo) : socket_(socket) {
    if (context == nullptr || (plainToo && !opensWithTlsRecord(socket))) return;
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, socket);
    if (SSL_accept(ssl_) != 1) failed_ = true;
  }
  ~Stream() {
    // A plain stream stays clear of OpenSSL: its locks must be free
    // whenever a test forks (see runInChild).
    if (ssl_ == nullptr) return;
    SSL_free(ssl_);
    ERR_clear_error();
  }
  bool failed() const { return failed_; }
  // Whether the first byte the peer sends is a TLS handshake record's.
  static bool opensWithTlsRecord(int socket) {
    unsigned char first = 0;
    return ::recv(socket, &first, 1, MSG_PEEK) == 1 && first == 0x16;
  }
  long read(char* buffer, std::size_t size) {
    if (ssl_ == nullptr) return ::recv(socket_, buffer, size, 0);
    int n = SSL_read(ssl_, buffer, static_cast<int>(size));
    return n > 0 ? n : -1;
  }
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      long n = ssl_ == nullptr ? ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                               : SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int socket_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

int selectHttp11(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                 unsigned inLength, void*) {
  static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outLength, kHttp11, sizeof kHttp11, in, inLength) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

// The response, dripped when it says so; false when the peer went away or
// the server stops first.
bool sendResponse(Stream& stream, const Response& response, const std::atomic<bool>& stopping) {
  if (response.dripPiece == 0) return stream.write(response.bytes);
  for (std::string_view rest = response.bytes; !rest.empty() && !stopping;) {
    const std::string_view piece = rest.substr(0, response.dripPiece);
    if (!stream.write(piece)) return false;
    rest.remove_prefix(piece.size());
    std::this_thread::sleep_for(response.dripPause);
  }
  return !stopping;
}

}  // namespace

HttpServer::HttpServer(Handler handler, const TlsFiles& tls) : handler_(std::move(handler)) {
  if (!tls.certificateChain.empty()) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(context, tls.certificateChain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, tls.privateKey.c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(context);
      throw std::runtime_error("test server: cannot load the TLS files");
    }
    SSL_CTX_set_alpn_select_cb(context, selectHttp11, nullptr);
    if (tls.onlyVersion != 0) {
      SSL_CTX_set_security_level(context, 0);  // OpenSSL 3 allows old versions only at level 0
      SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(context, tls.onlyVersion);
      SSL_CTX_set_max_proto_version(context, tls.onlyVersion);
    }
    tlsContext_ = context;
    plainToo_ = tls.plainToo;
  }
  const std::optional<Listener> listening = listenOnLoopback(128);
  if (!listening || pipe2(wakePipe_, O_CLOEXEC) != 0) {
    if (listening) ::close(listening->socket);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  listener_ = listening->socket;
  port_ = listening->port;
  acceptor_ = std::thread([this] { acceptLoop(); });
  // Back once the thread has settled in its loop: a test may fork next, and
  // a thread still starting up may hold allocator locks (ASan's are not
  // fork-safe).
  while (!accepting_) std::this_thread::yield();
}

HttpServer::~HttpServer() {
  stopping_ = true;
  char wake = 1;
  (void)!::write(wakePipe_[1], &wake, 1);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int socket : openSockets_) ::shutdown(socket, SHUT_RDWR);
  }
  for (ConnectionThread& entry : threads_) entry.thread.join();
  ::close(listener_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
  if (tlsContext_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

std::string HttpServer::url(std::string_view path) const {
  return std::string(tlsContext_ != nullptr ? "https://" : "http://") + authority() + std::string(path);
}

std::string HttpServer::authority(std::string_view host) const {
  return std::string(host) + ":" + std::to_string(port_);
}

std::vector<Request> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// A peer may vanish at any moment (a client killed on purpose): writing to
// it must fail with EPIPE in this thread, not end the test process. TLS
// writes cannot pass MSG_NOSIGNAL, so the server's threads block SIGPIPE
// (the connection threads inherit the mask).
static void blockBrokenPipeSignal() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void HttpServer::acceptLoop() {
  blockBrokenPipeSignal();
  accepting_ = true;
  while (!stopping_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) continue;
    int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::size_t connection = ++connections_;
    std::lock_guard lock(mutex_);
    // Threads of connections that have ended are joined as new ones come,
    // so a server that sees many connections keeps few threads.
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = threads_.erase(it);
    }
    openSockets_.push_back(socket);
    ConnectionThread& entry = threads_.emplace_back();
    entry.thread = std::thread([this, socket, connection, &entry] { serve(socket, connection, entry.done); });
  }
}

void HttpServer::serve(int socket, std::size_t connection, bool& done) {
  Response::Then then = Response::Then::kClose;
  {
    Stream stream(socket, static_cast<SSL_CTX*>(tlsContext_), plainToo_);
    std::string pending;
    char buffer[16384];
    while (!stream.failed() && !stopping_) {
      std::size_t headEnd;
      while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        long n = stream.read(buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      if (headEnd == std::string::npos) break;  // the client closed
      Request request = Request::parse(pending.substr(0, headEnd + 4), connection);
      pending.erase(0, headEnd + 4);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      Response response = handler_(request);
      then = response.then;
      const bool sent = sendResponse(stream, response, stopping_);
      if (sent) responsesWritten_.fetch_add(1);
      if (!sent || then != Response::Then::kKeepOpen) break;
      then = Response::Then::kClose;
    }
  }
  if (then == Response::Then::kStall) {
    while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (then == Response::Then::kReset) {
    linger reset{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  std::lock_guard lock(mutex_);
  openSockets_.erase(std::find(openSockets_.begin(), openSockets_.end(), socket));
  ::close(socket);
  done = true;
}

}  // namespace loopback
