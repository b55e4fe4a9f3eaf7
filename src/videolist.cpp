// Placeholder until the adapter lands.
#include "videolist.h"

namespace vodbridge {

std::string apiJson(std::string_view, std::string_view, std::string_view, std::string_view) {
  return std::string(kApiJsonResourceFailure);
}

std::string reshapeVideoList(std::string_view, std::string_view) {
  return std::string(kApiJsonResourceFailure);
}

}  // namespace vodbridge
