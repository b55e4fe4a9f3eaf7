// SPDX-License-Identifier: MIT
#pragma once
// Text in double quotes that shows every byte of it on one line.

#include <string>
#include <string_view>

namespace vodbridge::text {

// Appends `text` to `out` in double quotes, with backslash escapes for '"',
// '\', bytes that are not UTF-8 (\xff) and characters that are not printable
// (\n, \x1b, \u00a0, \U000f0000). The quoted text holds no line break.
void appendQuoted(std::string& out, std::string_view text);

}  // namespace vodbridge::text
