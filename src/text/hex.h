// SPDX-License-Identifier: MIT
#pragma once
// Reading hexadecimal digits.

namespace vodbridge::text {

// The value (0..15) of the hex digit `c` in either letter case, or -1.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vodbridge::text
