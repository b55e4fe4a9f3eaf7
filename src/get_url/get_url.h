// SPDX-License-Identifier: MIT
#pragma once
// get_url: an address held in cipher text, fetched.

#include <string>
#include <string_view>

#include "http/fetch.h"
#include "memory/budget.h"

namespace vodbridge {

// Decrypts `encurl` and fetches it; the body, or "" on any failure (the
// memory budget refusing the body's growth included). The body's memory is
// claimed from `memory` and stays claimed; its string goes back to the
// thread when the result goes.
KeptBody getUrl(std::string_view encurl, MemoryClaim& memory);
// The same as a string of its own, with a claim of its own given back when it
// returns.
std::string getUrl(std::string_view encurl);

}  // namespace vodbridge
