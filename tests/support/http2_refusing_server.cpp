// SPDX-License-Identifier: MIT
#include "http2_refusing_server.h"

#include <linux/sockios.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "loopback/listener.h"

namespace testsupport {
namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
enum FrameType : unsigned char { kData = 0, kHeaders = 1, kSettings = 4, kPing = 6, kGoaway = 7 };
constexpr unsigned char kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4;

std::string be32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

std::string frame(unsigned char type, unsigned char flags, std::uint32_t stream, const std::string& payload) {
  std::string bytes;
  const std::size_t length = payload.size();
  bytes += static_cast<char>(length >> 16);
  bytes += static_cast<char>(length >> 8);
  bytes += static_cast<char>(length);
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(flags);
  return bytes + be32(stream & 0x7f'ff'ff'ff) + payload;
}

int selectH2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
             unsigned int inLength, void*) {
  unsigned char* chosen = nullptr;
  static const unsigned char kH2[] = {2, 'h', '2'};
  if (SSL_select_next_proto(&chosen, outLength, kH2, sizeof kH2, in, inLength) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// Reads exactly `length` bytes; false when the connection ended.
bool readExactly(SSL* tls, std::string& into, std::size_t length) {
  into.resize(length);
  std::size_t got = 0;
  while (got < length) {
    const int read = SSL_read(tls, into.data() + got, static_cast<int>(length - got));
    if (read <= 0) return false;
    got += static_cast<std::size_t>(read);
  }
  return true;
}

bool writeAll(SSL* tls, const std::string& bytes) {
  return SSL_write(tls, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

}  // namespace

Http2RefusingServer::Http2RefusingServer(const loopback::TlsFiles& tls, Refusal refusal, When when)
    : refusal_(refusal), when_(when) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, tls.certificateChain.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, tls.privateKey.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("HTTP/2 test server: TLS set-up failed");
  }
  SSL_CTX_set_alpn_select_cb(context, &selectH2, nullptr);
  context_ = context;
  const std::optional<loopback::Listener> listening = loopback::listenOnLoopback(16);
  if (!listening) throw std::runtime_error("HTTP/2 test server: no port");
  listener_ = listening->socket;
  port_ = listening->port;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

Http2RefusingServer::~Http2RefusingServer() {
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int socket : sockets_) shutdown(socket, SHUT_RDWR);
  }
  for (std::thread& thread : threads_) thread.join();
  close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string Http2RefusingServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void Http2RefusingServer::refuseIdleConnections() {
  const std::size_t target = answeredConnections_.load();
  refusalsWritten_ = 0;
  ++refuseRequests_;
  while (refusalsWritten_.load() < target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Http2RefusingServer::acceptLoop() {
  while (!stopping_) {
    const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      if (stopping_) return;
      continue;
    }
    const std::size_t connection = ++connections_;
    std::lock_guard lock(mutex_);
    sockets_.push_back(socket);
    threads_.emplace_back([this, socket, connection] { serve(socket, connection); });
  }
}

void Http2RefusingServer::serve(int socket, std::size_t connection) {
  // A client that has closed its end makes a write fail here, not raise
  // SIGPIPE in the test process.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  SSL* tls = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(tls, socket);
  std::string bytes;
  bool answered = false, refused = false;
  std::uint32_t lastStream = 0;
  const int refuseRequestsSeen = refuseRequests_.load();
  auto refuse = [&] {
    refused = true;
    // SETTINGS_MAX_CONCURRENT_STREAMS (3) = 0; or GOAWAY after the last
    // stream answered, without error.
    writeAll(tls, refusal_ == Refusal::kNoNewStreams ? frame(kSettings, 0, 0, std::string("\x00\x03", 2) + be32(0))
                                                     : frame(kGoaway, 0, 0, be32(lastStream) + be32(0)));
    // Counted once the client's end has it (acknowledged: nothing left unsent).
    for (int unacknowledged = 1; ioctl(socket, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ++refusalsWritten_;
  };
  if (SSL_accept(tls) != 1 || !readExactly(tls, bytes, kPreface.size()) || bytes != kPreface ||
      !writeAll(tls, frame(kSettings, 0, 0, ""))) {
    SSL_free(tls);
    return;
  }
  while (!stopping_) {
    if (SSL_pending(tls) == 0) {  // wait for the client, or for a call to refuse
      pollfd readable{socket, POLLIN, 0};
      if (poll(&readable, 1, 5) == 0) {
        if (answered && !refused && refuseRequests_.load() != refuseRequestsSeen) refuse();
        continue;
      }
    }
    std::string head;
    if (!readExactly(tls, head, 9)) break;
    const std::size_t length = (static_cast<unsigned char>(head[0]) << 16) |
                               (static_cast<unsigned char>(head[1]) << 8) | static_cast<unsigned char>(head[2]);
    const auto type = static_cast<unsigned char>(head[3]);
    const auto flags = static_cast<unsigned char>(head[4]);
    std::uint32_t stream = 0;
    for (int i = 5; i < 9; ++i) stream = (stream << 8) | static_cast<unsigned char>(head[i]);
    stream &= 0x7f'ff'ff'ff;
    std::string payload;
    if (!readExactly(tls, payload, length)) break;
    if (type == kSettings && (flags & kAck) == 0) {
      writeAll(tls, frame(kSettings, kAck, 0, ""));
    } else if (type == kPing && (flags & kAck) == 0) {
      writeAll(tls, frame(kPing, kAck, 0, payload));
    } else if (type == kHeaders && !refused && answered && when_ == When::kAtTheNextRequest) {
      refuse();  // the GOAWAY names the stream answered before: this one was never taken
    } else if (type == kHeaders && !refused) {
      // ":status: 200" is entry 8 of the static table.
      const std::string body = "reply " + std::to_string(connection);
      writeAll(tls, frame(kHeaders, kEndHeaders, stream, "\x88") + frame(kData, kEndStream, stream, body));
      lastStream = stream;
      if (!answered) {
        answered = true;
        ++answeredConnections_;
      }
      if (when_ == When::kWithTheResponse) refuse();
    }
  }
  SSL_free(tls);
}

}  // namespace testsupport
