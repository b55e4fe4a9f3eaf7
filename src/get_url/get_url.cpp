// SPDX-License-Identifier: MIT
#include "get_url/get_url.h"

#include "cipher/cipher.h"
#include "cipher/decrypt_trace.h"
#include "http/fetch.h"
#include "trace/trace.h"

namespace vodbridge::get_url {
namespace {

// The call's line: its outcome (the body's size, or the cause of the "" it
// returns) and time; first a decrypt failure, when that is the cause.
void traceCall(std::string_view encurl, std::string_view address, const http::FetchResult& result,
               const trace::Stopwatch& call) noexcept {
  try {
    const bool gotBody = result.status == http::FetchResult::Status::kBody;
    if (!gotBody) cipher::traceUndecryptedAddress("get_url", encurl, address);
    trace::Line line("get_url");
    if (gotBody) {
      line.add("outcome", "body").add("body_bytes", result.body.size());
    } else {
      line.add("outcome", result.failureName()).add("cause", result.description);
    }
    line.addMilliseconds("total_ms", call.elapsed());
    line.write();
  } catch (...) {
    // no line: memory ran out
  }
}

}  // namespace

memory::Buffer getUrl(std::string_view encurl, memory::MemoryClaim& memory) {
  const trace::Stopwatch call;
  const std::string address = cipher::decrypt(encurl);
  http::FetchResult result = http::fetch(address, memory, memory::Buffer(memory::Storage::kReply));
  if (trace::enabled()) traceCall(encurl, address, result, call);
  if (result.status != http::FetchResult::Status::kBody) result.body.reset();
  return std::move(result.body);
}

std::string getUrl(std::string_view encurl) {
  memory::MemoryClaim memory;
  return std::string(getUrl(encurl, memory).view());
}

}  // namespace vodbridge::get_url
