// SPDX-License-Identifier: MIT
#pragma once
// One exchange of a fetch: a GET of one address over a pooled handle, its
// response head read for the redirect decision, its body read (gzip
// inflated) within the client's time and size bounds.

#include <chrono>
#include <string>

#include "http/address.h"
#include "http/client.h"
#include "memory/buffer.h"
#include "trace/trace.h"

namespace vodbridge::http {

struct RequestOutcome {
  enum class Kind {
    kFinal,          // the final response, its body read whole
    kRedirect,       // a redirect to follow (its body dropped)
    kRequestFailed,  // no final response head
    kReadFailed,     // the final response's body broke off
  } kind = Kind::kRequestFailed;
  std::string cause;     // kRequestFailed, kReadFailed: the client's words
  std::string location;  // kRedirect: the Location value as sent
  trace::Fields exchange;  // when the trace is on: what the exchange was
};

// GET of `address` with the given Referer (empty: none) through `proxy`
// (empty: direct), ended at `deadline`; a final body goes to `body` (its
// growth refused by the budget is a read failure). The handle goes
// back to the pool only after a complete exchange.
RequestOutcome performRequest(HttpClient& client, const HttpAddress& address, const std::string& referer,
                              const std::string& proxy, std::chrono::steady_clock::time_point deadline,
                              memory::Buffer& body);

}  // namespace vodbridge::http
