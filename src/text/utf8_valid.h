// SPDX-License-Identifier: MIT
#pragma once
// Whether a whole text is valid UTF-8, checked fast: the same rule as
// utf8Length (RFC 3629), over many bytes at a time with the widest vector
// instructions the processor has.
#include <string_view>

namespace vodbridge::text {

bool isValidUtf8(std::string_view text) noexcept;

}  // namespace vodbridge::text
