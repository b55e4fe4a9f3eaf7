#pragma once
// get_url: an address held in cipher text, fetched.

#include <string>
#include <string_view>

namespace vodbridge {

// Decrypts `encurl` and fetches it; the body, or "" on any failure.
std::string getUrl(std::string_view encurl);

}  // namespace vodbridge
