#include "get_url.h"

#include "cipher.h"
#include "http/fetch.h"

namespace vodbridge {

std::string getUrl(std::string_view encurl, MemoryClaim& memory) {
  FetchResult result = fetch(decrypt(encurl), memory);
  return result.status == FetchResult::Status::kBody ? std::move(result.body) : std::string();
}

std::string getUrl(std::string_view encurl) {
  MemoryClaim memory;
  return getUrl(encurl, memory);
}

}  // namespace vodbridge
