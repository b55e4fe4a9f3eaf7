#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests.
//
//   HttpTestServer server([](const TestRequest& request) {
//     return TestResponse::text(200, "hello");
//   });
//   fetch(server.url("/path"));
//   server.requests()[0].header("user-agent");
//
// It listens on an ephemeral port, serves every accepted connection on a
// thread of its own (keep-alive: several requests per connection), records
// each request head byte for byte, and answers with whatever bytes the
// handler scripts, then keeps the connection, closes it, resets it or stalls.
// It can misbehave on purpose: truncated bodies (a raw response shorter than
// its Content-Length, then kClose), resets, stalls, endless redirects, gzip
// variants, chunked bodies. With TLS files it speaks TLS (ALPN http/1.1 only),
// and with plainToo also plain HTTP on the same port.
// The handler is called from several threads at once. The destructor stops
// the server and joins every thread; stalled connections are released then.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct TestRequest {
  std::string head;  // request line and headers as received, through the blank line
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as received
  std::size_t connection = 0;                                // 1 for the first accepted connection

  // The first value of the header `name` (any letter case), or "".
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The header names in order, lower-cased.
  std::vector<std::string> headerNames() const;
};

struct TestResponse {
  enum class Then {
    kKeepOpen,  // wait for the next request on the connection
    kClose,     // close the connection after sending
    kReset,     // reset the connection (RST) after sending
    kStall,     // send, then neither read nor close until the server stops
  };

  std::string bytes;  // sent verbatim: status line, headers, body
  Then then = Then::kKeepOpen;
  // With a piece size, `bytes` go out that many at a time, a pause after
  // each, until they are sent or the server stops.
  std::size_t dripPiece = 0;
  std::chrono::milliseconds dripPause{0};

  // A complete response with Content-Length; `headers` are extra lines,
  // each without its CRLF.
  static TestResponse text(int status, std::string_view body, std::vector<std::string> headers = {});
  // The body in chunks of `chunkSize` bytes with chunked transfer coding.
  static TestResponse chunked(int status, std::string_view body, std::size_t chunkSize,
                              std::vector<std::string> headers = {});
  static TestResponse redirect(int status, std::string_view location);
  // The head announces all of `body`, only its first `sent` bytes go out,
  // then the connection is closed (or reset, or left stalled).
  static TestResponse truncated(int status, std::string_view body, std::size_t sent, Then then = Then::kClose);
  // Nothing is sent and the connection stays open until the server stops.
  static TestResponse stall();
  // `bytes` sent `piece` bytes at a time with `pause` after each.
  static TestResponse drip(std::string bytes, std::size_t piece, std::chrono::milliseconds pause,
                           Then then = Then::kClose);
};

// gzip (RFC 1952) of `data`, one member.
std::string gzipCompress(std::string_view data);

struct TlsFiles {
  std::string certificateChain;  // PEM
  std::string privateKey;        // PEM
  int onlyVersion = 0;           // e.g. TLS1_VERSION: speak that version alone (0: OpenSSL's range)
  bool plainToo = false;         // a connection that does not open with a TLS record is served plain
};

class HttpTestServer {
 public:
  using Handler = std::function<TestResponse(const TestRequest&)>;

  explicit HttpTestServer(Handler handler, const TlsFiles& tls = {});
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;
  ~HttpTestServer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https with TLS files).
  std::string url(std::string_view path = "/") const;
  // "<host>:<port>", e.g. to build addresses with another host name.
  std::string authority(std::string_view host = "127.0.0.1") const;

  std::vector<TestRequest> requests() const;
  std::size_t connectionCount() const { return connections_.load(); }

 private:
  void acceptLoop();
  void serve(int socket, std::size_t connection);

  Handler handler_;
  void* tlsContext_ = nullptr;  // SSL_CTX*
  bool plainToo_ = false;
  int listener_ = -1;
  int wakePipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> accepting_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<TestRequest> requests_;
  std::vector<int> openSockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace testsupport
