// SPDX-License-Identifier: MIT
#pragma once
// The requests a loopback server receives and the responses it sends.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loopback {

struct Request {
  std::string head;  // request line and headers as received, through the blank line
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as received
  std::size_t connection = 0;                                // 1 for the first accepted connection

  // The request of the head `head` (through its blank line).
  static Request parse(std::string head, std::size_t connection);

  // The first value of the header `name` (any letter case), or "".
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The header names in order, lower-cased.
  std::vector<std::string> headerNames() const;
};

struct Response {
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
  static Response text(int status, std::string_view body, std::vector<std::string> headers = {});
  // The body in chunks of `chunkSize` bytes with chunked transfer coding.
  static Response chunked(int status, std::string_view body, std::size_t chunkSize,
                          std::vector<std::string> headers = {});
  static Response redirect(int status, std::string_view location);
  // The head announces all of `body`, only its first `sent` bytes go out,
  // then the connection is closed (or reset, or left stalled).
  static Response truncated(int status, std::string_view body, std::size_t sent, Then then = Then::kClose);
  // Nothing is sent and the connection stays open until the server stops.
  static Response stall();
  // `bytes` sent `piece` bytes at a time with `pause` after each.
  static Response drip(std::string bytes, std::size_t piece, std::chrono::milliseconds pause,
                       Then then = Then::kClose);
};

// gzip (RFC 1952) of `data`, one member.
std::string gzipCompress(std::string_view data);

}  // namespace loopback
