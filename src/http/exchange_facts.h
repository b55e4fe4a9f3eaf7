// SPDX-License-Identifier: MIT
#pragma once
// What the request trace says of one exchange, read from its handle: the
// connection (new or reused, the peer), the HTTP and TLS versions, the
// response's status and content coding, and how long each phase took.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "trace/trace.h"

namespace vodbridge::http {

// The TLS of a connection, as far as the exchange got: empty on plain http
// or before the handshake completed.
struct TlsFacts {
  std::string version;  // "TLSv1.3"
  std::string alpn;     // the protocol the server chose, "h2" or "http/1.1"
};

// Read when the connection is ready to send (curl's pre-request callback):
// after the transfer curl no longer gives out the TLS session.
TlsFacts tlsFactsOf(CURL* curl) noexcept;

// What the exchange saw of its connection's set-up, for the phases curl
// reports as 0 when they fail.
struct SetupFacts {
  bool openedSocket = false;  // a new connection was tried
  std::optional<std::chrono::steady_clock::duration> untilTlsBegan;  // from the exchange's start
};

// The fields of a finished exchange over `curl`, `bodyBytes` of body kept
// (or, for a redirect, dropped). A phase that began and failed counts until
// the failure.
trace::Fields exchangeFacts(CURL* curl, const TlsFacts& tls, const SetupFacts& setup,
                            std::size_t bodyBytes) noexcept;

}  // namespace vodbridge::http
