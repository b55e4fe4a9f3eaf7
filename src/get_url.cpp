#include "get_url.h"

#include "cipher.h"
#include "http/fetch.h"

namespace vodbridge {

std::string getUrl(std::string_view encurl) {
  FetchResult result = fetch(decrypt(encurl));
  return result.status == FetchResult::Status::kBody ? std::move(result.body) : std::string();
}

}  // namespace vodbridge
