// SPDX-License-Identifier: MIT
#include "http/exchange_facts.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "text/or_dash.h"

namespace vodbridge::http {
namespace {

// Gathers the trace fields of one exchange from its curl handle in two steps. tlsFactsOf runs
// while the connection is up and copies the TLS version and ALPN choice into strings of its own;
// exchangeFacts runs once the transfer has ended and joins them with the counters, status and
// timings that curl still holds. Both are noexcept: running out of memory shortens the result
// rather than failing the request.
std::string_view httpVersionName(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return "1.0";
    case CURL_HTTP_VERSION_1_1: return "1.1";
    case CURL_HTTP_VERSION_2_0: return "2";
    case CURL_HTTP_VERSION_3: return "3";
    default: return "-";
  }
}

// `what` has to be one of curl's `_TIME_T` infos, which write microseconds as a curl_off_t. If the
// call fails the result stays 0, just like a phase that was not reached.
std::chrono::microseconds timeOf(CURL* curl, CURLINFO what) {
  curl_off_t micros = 0;
  curl_easy_getinfo(curl, what, &micros);
  return std::chrono::microseconds(micros);
}

// "127.0.0.1:8080", "[::1]:8080", or "-" before any connection.
std::string peerOf(const char* ip, long port) {
  std::string_view address = ip != nullptr ? ip : "";
  if (address.empty()) return "-";
  const bool v6 = address.find(':') != std::string_view::npos;
  return (v6 ? "[" + std::string(address) + "]" : std::string(address)) + ":" + std::to_string(port);
}

}  // namespace

TlsFacts tlsFactsOf(CURL* curl) noexcept {
  TlsFacts facts;
  const curl_tlssessioninfo* session = nullptr;
  // The pointer in `internals` has the type of whichever TLS library curl uses, so the cast to SSL
  // below holds only after the backend check.
  if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr ||
      session->backend != CURLSSLBACKEND_OPENSSL || session->internals == nullptr) {
    return facts;
  }
  const auto* ssl = static_cast<const SSL*>(session->internals);
  try {
    facts.version = SSL_get_version(ssl);
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    // The protocol name points into the SSL object and has no terminating NUL, so it is copied by
    // length. It stays null when no protocol was negotiated.
    SSL_get0_alpn_selected(ssl, &protocol, &length);
    if (protocol != nullptr) facts.alpn.assign(reinterpret_cast<const char*>(protocol), length);
  } catch (...) {
    // Drops a version already stored, so that the facts are not half filled.
    return {};
  }
  return facts;
}

trace::Fields exchangeFacts(CURL* curl, const TlsFacts& tls, const SetupFacts& setup,
                            std::size_t bodyBytes) noexcept {
  trace::Fields fields;
  try {
    // These infos are written through a `long*`, so a narrower variable would be overrun.
    long connections = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connections);
    const char* ip = nullptr;
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
    long port = 0;
    curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &port);
    long httpVersion = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &httpVersion);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    long proxyStatus = 0;  // the answer to CONNECT, through a proxy
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    curl_header* encoding = nullptr;
    const bool encoded =
        status != 0 && curl_easy_header(curl, "Content-Encoding", 0, CURLH_HEADER, -1, &encoding) == CURLHE_OK;

    // No new connection and no response: the connection is not known.
    fields.add("connection", connections > 0 ? "new" : status != 0 ? "reused" : "-");
    fields.add("peer", peerOf(ip, port));
    fields.add("http", httpVersionName(httpVersion))
        .add("tls", text::orDash(tls.version))
        .add("alpn", text::orDash(tls.alpn))
        .add("status", status);
    if (proxyStatus != 0) fields.add("proxy_status", proxyStatus);
    fields
        .add("encoding", encoded ? std::string_view(encoding->value) : std::string_view("-"))
        .add("body_bytes", bodyBytes);
    const std::chrono::microseconds total = timeOf(curl, CURLINFO_TOTAL_TIME_T);
    std::chrono::microseconds connected = timeOf(curl, CURLINFO_CONNECT_TIME_T);
    std::chrono::microseconds secured = timeOf(curl, CURLINFO_APPCONNECT_TIME_T);
    if (connected.count() == 0 && setup.untilTlsBegan) {
      // The TLS set-up failed: TCP was up when it began, and it lasted
      // until the end. Both moments are on the library's clock, which
      // starts a little before curl's.
      const auto tcpPhase = std::chrono::duration_cast<std::chrono::microseconds>(*setup.untilTlsBegan);
      // With TLS begun at 120.3 ms on our clock and a total of 120.1 ms on curl's, this gives
      // 120.1, so connect_ms cannot exceed total_ms.
      connected = std::min(tcpPhase, total);
      secured = total;
    } else if (connected.count() == 0 && setup.openedSocket && connections == 0 && status == 0) {
      connected = total;  // the connection was tried until the end and never came up
    }
    // The times are cumulative from the start of the transfer, not lengths of phases: connect_ms
    // 20 with tls_ms 50 means that the handshake took 30 ms.
    fields.addMilliseconds("connect_ms", connected)
        .addMilliseconds("tls_ms", secured)
        .addMilliseconds("first_byte_ms", timeOf(curl, CURLINFO_STARTTRANSFER_TIME_T))
        .addMilliseconds("total_ms", total);
  } catch (...) {
    // out of memory: the fields so far
  }
  return fields;
}

}  // namespace vodbridge::http
