// SPDX-License-Identifier: MIT
#pragma once
// Numbers: reading JSON number text as a double, and writing a double in
// its shortest form that reads back as the same double.
#include <cstddef>
#include <cstdint>

#include "text/ascii.h"

namespace vodbridge::json {

// readNumber for any number text.
bool readAnyNumber(const char*& p, const char* end, double& out, std::size_t& growth, bool& asWritten);

// With p at the first character of a number: reads it and leaves p after
// it; false when it is not a valid JSON number or too large for a double
// (too small reads as a zero of its sign). Adds to `growth` how many more
// bytes its written form may take than its text; `asWritten` says whether
// writeNumber writes the value as exactly the text read.
inline bool readNumber(const char*& p, const char* end, double& out, std::size_t& growth, bool& asWritten) {
  // Most numbers are positive integers of a few digits, read here: up to
  // 15 digits (exact in a double), with no fraction or exponent after them.
  const char* q = p;
  if (q != end && *q >= '1' && *q <= '9') {
    std::uint64_t value = 0;
    const char* const limit = end - q > 15 ? q + 15 : end;
    for (; q != limit && text::isDigit(*q); ++q) value = value * 10 + static_cast<std::uint64_t>(*q - '0');
    if (q == end || (!text::isDigit(*q) && *q != '.' && *q != 'e' && *q != 'E')) {
      p = q;
      out = static_cast<double>(value);
      asWritten = true;
      return true;
    }
  }
  return readAnyNumber(p, end, out, growth, asWritten);
}

// The most bytes writeNumber writes.
inline constexpr std::size_t kMaxNumberText = 32;

// Writes `value` at out, plain from 1e-6 up to below 1e21 and in exponent
// form outside (1e-7, 1.5e+300); returns the end of what it wrote.
char* writeNumber(char* out, double value);

}  // namespace vodbridge::json
