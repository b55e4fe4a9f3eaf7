// SPDX-License-Identifier: MIT
#include "message.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace loopback {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  // tolower is defined only for unsigned char values and EOF, so a byte from 0x80 up, negative
  // where char is signed, is cast first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string statusLine(int status) { return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n"; }

std::string headerBlock(const std::vector<std::string>& headers) {
  std::string block;
  for (const std::string& header : headers) block.append(header).append("\r\n");
  return block;
}

}  // namespace

// Expects a head that runs through its blank line, as HttpServer::serve cuts it: each
// remove_prefix(lineEnd + 2) relies on a CRLF having been found. The views below point into
// `head`, so it is moved into the request only after their last use.
Request Request::parse(std::string head, std::size_t connection) {
  Request request;
  request.connection = connection;
  std::string_view text = head;
  std::size_t lineEnd = text.find("\r\n");
  std::string_view requestLine = text.substr(0, lineEnd);
  std::size_t firstSpace = requestLine.find(' ');
  std::size_t lastSpace = requestLine.rfind(' ');
  request.method = std::string(requestLine.substr(0, firstSpace));
  // The target is what lies between the first and the last space: "GET /a HTTP/1.1" gives "/a".
  // With one space or none, both searches agree and the target stays empty.
  if (firstSpace != lastSpace)
    request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
  text.remove_prefix(lineEnd + 2);
  while (!text.empty() && !text.starts_with("\r\n")) {
    lineEnd = text.find("\r\n");
    std::string_view line = text.substr(0, lineEnd);
    std::size_t colon = line.find(':');
    // A line without a colon is kept whole as a name with an empty value. Only leading spaces are
    // cut from a value, not tabs or trailing blanks.
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    text.remove_prefix(lineEnd + 2);
  }
  request.head = std::move(head);
  return request;
}

std::string Request::header(std::string_view name) const {
  std::string wanted = lowered(name);
  for (const auto& [key, value] : headers) {
    if (lowered(key) == wanted) return value;
  }
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  std::string wanted = lowered(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lowered(h.first) == wanted; });
}

std::vector<std::string> Request::headerNames() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(lowered(header.first));
  return names;
}

Response Response::text(int status, std::string_view body, std::vector<std::string> headers) {
  headers.push_back("Content-Length: " + std::to_string(body.size()));
  return {statusLine(status) + headerBlock(headers) + "\r\n" + std::string(body), Then::kKeepOpen};
}

Response Response::chunked(int status, std::string_view body, std::size_t chunkSize,
                           std::vector<std::string> headers) {
  headers.push_back("Transfer-Encoding: chunked");
  std::string bytes = statusLine(status) + headerBlock(headers) + "\r\n";
  char size[32];
  // Sizes go out in hex: 20 bytes with chunkSize 16 become chunks headed "10" and "4", as substr
  // shortens the last one. chunkSize must be above 0 for the loop to advance. An empty body leaves
  // just the closing zero chunk.
  for (std::size_t at = 0; at < body.size(); at += chunkSize) {
    std::string_view chunk = body.substr(at, chunkSize);
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    bytes.append(size).append(chunk).append("\r\n");
  }
  bytes.append("0\r\n\r\n");
  return {std::move(bytes), Then::kKeepOpen};
}

Response Response::redirect(int status, std::string_view location) {
  return text(status, "moved", {"Location: " + std::string(location)});
}

Response Response::truncated(int status, std::string_view body, std::size_t sent, Then then) {
  Response response = text(status, body);
  // Only the end of the body is cut, so Content-Length still gives the full size: a 10-byte body
  // with `sent` 4 loses 6 bytes. The min keeps a larger `sent` from lengthening the response.
  response.bytes.resize(response.bytes.size() - body.size() + std::min(sent, body.size()));
  response.then = then;
  return response;
}

Response Response::stall() { return {{}, Then::kStall}; }

Response Response::drip(std::string bytes, std::size_t piece, std::chrono::milliseconds pause, Then then) {
  Response response{std::move(bytes), then};
  response.dripPiece = piece;
  response.dripPause = pause;
  return response;
}

std::string gzipCompress(std::string_view data) {
  z_stream stream{};
  // 15 is the largest window, and the added 16 makes zlib write a gzip header and trailer instead
  // of its own.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The single deflate call below must finish the stream, so the buffer is sized for the worst
  // case first; total_out later gives the real length.
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace loopback
