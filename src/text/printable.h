// SPDX-License-Identifier: MIT
#pragma once
// Which characters a message may show as they are.

#include <string_view>

namespace vodbridge::text {

// Whether `codePoint` is printable: a letter, mark, number, punctuation
// character or symbol of the Unicode character database, or the ASCII space.
// Other spaces, line and paragraph separators, controls, format characters,
// surrogates, private-use and unassigned code points, and values above
// U+10FFFF are not.
bool isPrintable(char32_t codePoint);

// The Unicode version ("15.0.0") that isPrintable follows.
std::string_view printableUnicodeVersion();

}  // namespace vodbridge::text
