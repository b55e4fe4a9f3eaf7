// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The compact JSON text `compact` laid out for people to read, as jq shows
// JSON: one member or element per line, two spaces per level, a space after
// each colon, empty objects and arrays kept as {} and []. In strings, a \u
// escape of a character that needs none (`\u0026` for `&`, `\u003c`, a
// surrogate pair) and `\/` become the character itself in UTF-8; escapes of
// quotes, backslashes and control characters, and of lone surrogate halves,
// stay as they are, so the text is still the same JSON. Meant for the
// library's replies, which hold no whitespace between tokens.
std::string indentJson(std::string_view compact);

}  // namespace cli
