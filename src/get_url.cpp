/*
 * Turns an encrypted address into its body, or into an empty string when the fetch yields no body.
 */
#include "get_url.h"

#include "call_trace.h"
#include "cipher.h"
#include "http/fetch.h"

namespace vodbridge {

std::string getUrl(std::string_view encurl, MemoryClaim& memory) {
  const trace::Stopwatch call;
  FetchResult result = fetch(decrypt(encurl), memory);
  // Traced before the return, which may move the body out.
  if (trace::enabled()) traceGetUrl(encurl, result, call);
  return result.status == FetchResult::Status::kBody ? std::move(result.body) : std::string();
}

std::string getUrl(std::string_view encurl) {
  MemoryClaim memory;
  return getUrl(encurl, memory);
}

}  // namespace vodbridge
