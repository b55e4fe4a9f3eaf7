// SPDX-License-Identifier: MIT
#pragma once
// How the trace shows a value that is not there.

#include <string_view>

namespace vodbridge::text {

// `text`, or "-" when it is empty.
constexpr std::string_view orDash(std::string_view text) { return text.empty() ? std::string_view("-") : text; }

}  // namespace vodbridge::text
