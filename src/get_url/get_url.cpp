// SPDX-License-Identifier: MIT
#include "get_url/get_url.h"

#include "call_trace.h"
#include "cipher/cipher.h"
#include "http/fetch.h"

namespace vodbridge {

memory::Buffer getUrl(std::string_view encurl, MemoryClaim& memory) {
  const trace::Stopwatch call;
  FetchResult result = fetch(decrypt(encurl), memory, memory::Buffer(memory::Storage::kReply));
  if (trace::enabled()) traceGetUrl(encurl, result, call);
  if (result.status != FetchResult::Status::kBody) result.body.reset();
  return std::move(result.body);
}

std::string getUrl(std::string_view encurl) {
  MemoryClaim memory;
  return std::string(getUrl(encurl, memory).view());
}

}  // namespace vodbridge
