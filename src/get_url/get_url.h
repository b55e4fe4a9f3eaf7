// SPDX-License-Identifier: MIT
#pragma once
// get_url: an address held in cipher text, fetched.

#include <string>
#include <string_view>

#include "memory/budget.h"
#include "memory/buffer.h"

namespace vodbridge::get_url {

// Decrypts `encurl` and fetches it into a reply buffer (memory::Storage::kReply),
// which holds the body, or nothing on any failure (the memory budget
// refusing the body's growth included). The buffer's memory is claimed from
// `memory`, which must outlive it.
memory::Buffer getUrl(std::string_view encurl, memory::MemoryClaim& memory);
// The same as a string of its own, with a claim of its own given back when it
// returns.
std::string getUrl(std::string_view encurl);

}  // namespace vodbridge::get_url
