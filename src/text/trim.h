// SPDX-License-Identifier: MIT
#pragma once
// Cutting blanks off the ends of a piece of text.

#include <string_view>

namespace vodbridge::text {

// `text` without the characters of `blanks` at either end (spaces and
// tabs unless told otherwise).
constexpr std::string_view trimmed(std::string_view text, std::string_view blanks = " \t") {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace vodbridge::text
