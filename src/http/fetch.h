// SPDX-License-Identifier: MIT
#pragma once
// The fetch step: one GET of an address through the process-wide client,
// redirects followed in our own loop.

#include <string>
#include <string_view>

#include "memory/budget.h"
#include "memory/buffer.h"
#include "memory/kept.h"

namespace vodbridge::http {

// Requests of one fetch, its redirects included.
inline constexpr int kMaxRequests = 10;

// The outcome of one fetch step: exactly one of a body, a request failure
// (no final response: unusable address, connection, proxy, TLS or redirect
// failure) or a read failure (the body broke off after the final head).
struct FetchResult {
  enum class Status { kBody, kRequestFailed, kReadFailed };
  Status status = Status::kRequestFailed;
  memory::Buffer body;      // kBody: the body, gzip already inflated
  std::string description;  // kRequestFailed: `Get "<address>": <cause>` or `parse "...": ...`;
                            // kReadFailed: why the body broke off

  // The trace's outcome of a failure: "request_failed" or "read_failed".
  std::string_view failureName() const {
    return status == Status::kReadFailed ? "read_failed" : "request_failed";
  }
};

// One GET of `address` through the process-wide client: redirects followed,
// gzip inflated, the whole body read, the response released. Thread-safe.
// The body's memory is claimed from `memory` (which must outlive the
// result's body); a refused claim is a read failure. The body is read into
// the buffer the thread kept from its last body, if any, or a new one.
FetchResult fetch(std::string_view address, memory::MemoryClaim& memory);
// The same into `body` (emptied first; a reply buffer, for instance).
FetchResult fetch(std::string_view address, memory::MemoryClaim& memory, memory::Buffer body);
// The same with a claim of its own, given back when the fetch returns.
FetchResult fetch(std::string_view address);

// Gives the buffer of a body that is done with back to the thread for its
// next fetch, with its claim: it is no longer in flight.
void keepBody(memory::Buffer&& body);

}  // namespace vodbridge::http
