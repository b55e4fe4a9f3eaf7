// SPDX-License-Identifier: MIT
#pragma once
// The trace lines of the exports' calls: what a host cannot see in a reply.
// Each is to be called only when trace::enabled().

#include <cstddef>
#include <string_view>

#include "http/fetch.h"
#include "trace/trace.h"

namespace vodbridge {

// A call's argument that is not cipher text of this build: the line names the
// call and this build's key id, never the text.
void traceDecryptFailure(std::string_view call, std::string_view encurl) noexcept;

// One get_url call: its outcome (the body's size, or the cause of the "" it
// returned) and time; first a decrypt failure, when that is the cause.
void traceGetUrl(std::string_view encurl, const FetchResult& result, const trace::Stopwatch& call) noexcept;

// One api_json call of `fullURL` (the decrypted base, its first `baseLength`
// bytes, and the query): the reply's code and why, the record count, the
// sizes, the transform's and the whole call's time.
void traceApiJson(std::string_view encurl, std::string_view fullURL, std::size_t baseLength,
                  const FetchResult& fetched, std::string_view reply, const trace::Stopwatch& transform,
                  const trace::Stopwatch& call) noexcept;

}  // namespace vodbridge
