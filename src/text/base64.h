// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Base64 of the standard alphabet with '=' padding and no line breaks.
namespace vodbridge::text::base64 {

// Characters that `bytes` bytes encode to.
constexpr std::size_t encodedLength(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Room that decoding `chars` characters may need.
constexpr std::size_t decodedCapacity(std::size_t chars) { return chars / 4 * 3; }

// Writes the encodedLength(length) characters of `in` to `out`. Reads only
// [in, in + length).
void encode(const unsigned char* in, std::size_t length, char* out);

// Strict decoding into `out`, which has room for decodedCapacity(text.size())
// bytes: the text is a non-empty whole number of four-character groups, of
// alphabet letters only but for one or two '=' that end it. Spare low bits of
// the last group are ignored. Returns the number of bytes written, or nothing
// for any other text (out then holds unspecified bytes).
std::optional<std::size_t> decode(std::string_view text, unsigned char* out);

}  // namespace vodbridge::text::base64
