#pragma once

#include <string>
#include <string_view>

namespace cli {

// The compact JSON text `compact` laid out for people to read: one member or
// element per line, two spaces per level, a space after each colon, empty
// objects and arrays kept as {} and []. Only whitespace is added; strings are
// copied byte for byte. Meant for the library's replies, which hold no
// whitespace between tokens.
std::string indentJson(std::string_view compact);

}  // namespace cli
