// SPDX-License-Identifier: MIT
#pragma once
// The one UTF-8 sequence check of the library: the well-formed sequences of
// RFC 3629 (no overlong forms, no surrogates, nothing above U+10FFFF).

namespace vodbridge::text {

// The length (2..4) of the valid UTF-8 sequence at p, whose first byte is
// 0x80 or above, or 0 when that byte does not begin one before `end`.
inline int utf8Length(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto left = end - p;
  const unsigned char b = s[0];
  const auto cont = [&](int i) { return i < left && (s[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3 || !cont(2)) return 0;
    const unsigned char b1 = s[1];
    if (b == 0xE0) return b1 >= 0xA0 && b1 <= 0xBF ? 3 : 0;
    if (b == 0xED) return b1 >= 0x80 && b1 <= 0x9F ? 3 : 0;  // no surrogates
    return cont(1) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4 || !cont(2) || !cont(3)) return 0;
    const unsigned char b1 = s[1];
    if (b == 0xF0) return b1 >= 0x90 && b1 <= 0xBF ? 4 : 0;
    if (b == 0xF4) return b1 >= 0x80 && b1 <= 0x8F ? 4 : 0;  // up to U+10FFFF
    return cont(1) ? 4 : 0;
  }
  return 0;
}

// The code point of the valid sequence of `length` bytes at p (as
// utf8Length found it).
inline char32_t utf8CodePoint(const char* p, int length) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  char32_t value = s[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) value = (value << 6) | (s[i] & 0x3F);
  return value;
}

}  // namespace vodbridge::text
