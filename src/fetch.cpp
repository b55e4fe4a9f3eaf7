// Placeholder until the HTTP client lands.
#include "fetch.h"

#include "cipher.h"

namespace vodbridge {

FetchResult fetch(std::string_view) { return {}; }

std::string getUrl(std::string_view encurl) {
  FetchResult result = fetch(decrypt(encurl));
  return result.status == FetchResult::Status::kBody ? std::move(result.body) : std::string();
}

}  // namespace vodbridge
