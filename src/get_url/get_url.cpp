// SPDX-License-Identifier: MIT
#include "get_url/get_url.h"

#include "call_trace.h"
#include "cipher/cipher.h"
#include "http/fetch.h"

namespace vodbridge {

KeptBody getUrl(std::string_view encurl, MemoryClaim& memory) {
  const trace::Stopwatch call;
  FetchResult result = fetch(decrypt(encurl), memory);
  if (trace::enabled()) traceGetUrl(encurl, result, call);
  KeptBody body(std::move(result.body));
  if (result.status != FetchResult::Status::kBody) body->clear();
  return body;
}

std::string getUrl(std::string_view encurl) {
  MemoryClaim memory;
  return *getUrl(encurl, memory);
}

}  // namespace vodbridge
