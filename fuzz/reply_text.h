// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace vodbridge::fuzz {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF) with no byte below 0x20: what every JSON reply of
// the library must be.
bool isCleanReplyText(std::string_view text);

}  // namespace vodbridge::fuzz
