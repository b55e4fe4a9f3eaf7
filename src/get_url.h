#pragma once
// get_url: an address held in cipher text, fetched.

#include <string>
#include <string_view>

#include "memory/budget.h"

namespace vodbridge {

// Decrypts `encurl` and fetches it; the body, or "" on any failure (the
// memory budget refusing the body's growth included). The body's memory is
// claimed from `memory` and stays claimed.
std::string getUrl(std::string_view encurl, MemoryClaim& memory);
// The same with a claim of its own, given back when it returns.
std::string getUrl(std::string_view encurl);

}  // namespace vodbridge
