// SPDX-License-Identifier: MIT
// Reading JSON numbers and writing doubles in their shortest form.
#include "json/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "text/ascii.h"

namespace vodbridge::json {
namespace {

using text::isDigit;

// For a well-formed number that does not fit a double: whether it is too
// large (rather than too small). Its leading non-zero digit's decimal place
// decides; the two cases lie hundreds of places apart.
bool tooLarge(const char* begin, const char* end) {
  const char* p = begin;
  if (*p == '-') ++p;
  long place = 0;  // decimal place of the first non-zero digit
  bool found = false;
  long integerDigits = 0;
  for (; p != end && isDigit(*p); ++p, ++integerDigits) {
    if (!found && *p != '0') {
      found = true;
      place = -integerDigits;  // fixed up below
    }
  }
  if (found) place += integerDigits - 1;
  if (p != end && *p == '.') {
    ++p;
    for (long i = 1; p != end && isDigit(*p); ++p, ++i) {
      if (!found && *p != '0') {
        found = true;
        place = -i;
      }
    }
  }
  long exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p != end && isDigit(*p); ++p) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return place + exponent >= 0;
}

}  // namespace

bool readAnyNumber(const char*& p, const char* end, double& out, std::size_t& growth, bool& asWritten) {
  const char* const begin = p;
  asWritten = false;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) return false;
  const char* digits = p;
  // The digits without the point, as an integer: exact while at most 15.
  std::uint64_t mantissa = 0;
  const auto takeDigits = [&] {
    for (; p != end && isDigit(*p); ++p) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
  };
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    takeDigits();
  } else {
    return false;
  }
  const std::size_t integerDigits = static_cast<std::size_t>(p - digits);
  bool integral = true;
  const char* fraction = nullptr;
  if (p != end && *p == '.') {
    ++p;
    if (p == end || !isDigit(*p)) return false;
    fraction = p;
    takeDigits();
    integral = false;
  }
  const char* const mantissaEnd = p;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !isDigit(*p)) return false;
    while (p != end && isDigit(*p)) ++p;
    integral = false;
  }
  if (integral && integerDigits <= 15) {  // exact in a double
    out = negative ? -static_cast<double>(mantissa) : static_cast<double>(mantissa);
    asWritten = true;
    return true;
  }
  // A plain fraction of at most 15 significant digits, the last not 0, from
  // 1e-6 up: its shortest round-trip digits are its own, laid out as read.
  if (fraction != nullptr && mantissaEnd == p && integerDigits <= 15 && mantissaEnd[-1] != '0') {
    const char* significant = fraction;
    if (*digits == '0') {
      while (*significant == '0') ++significant;
    }
    const auto leadingZeros = static_cast<std::size_t>(significant - fraction);
    const std::size_t count =
        (*digits == '0' ? 0 : integerDigits) + static_cast<std::size_t>(mantissaEnd - significant);
    asWritten = count <= 15 && leadingZeros <= 5;
  }
  // A long integral token may round up to one more digit (9999999999999999
  // is 10000000000000000); a fraction or exponent may grow into up to 24
  // characters ("-1.2345678901234567e-308").
  const auto length = static_cast<std::size_t>(p - begin);
  if (integral) {
    growth += 1;
  } else if (length < 24) {
    growth += 24 - length;
  }
  if (fraction != nullptr && mantissaEnd == p && integerDigits + static_cast<std::size_t>(p - fraction) <= 15) {
    // Both the digits and the power of ten are exact doubles, so their
    // quotient is the correctly rounded value, as from_chars gives it.
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double magnitude = static_cast<double>(mantissa) / kPowersOfTen[p - fraction];
    out = negative ? -magnitude : magnitude;
    return true;
  }
  const auto result = std::from_chars(begin, p, out);
  if (result.ec == std::errc::result_out_of_range) {
    if (tooLarge(begin, p)) return false;
    out = negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != p) {
    return false;
  }
  return true;
}

char* writeNumber(char* out, double value) {
  char* const limit = out + kMaxNumberText;
  if (value == 0) {
    if (std::signbit(value)) *out++ = '-';
    *out++ = '0';
    return out;
  }
  const double magnitude = std::fabs(value);
  if (magnitude < 9007199254740992.0 && value == static_cast<double>(static_cast<long long>(value))) {
    return std::to_chars(out, limit, static_cast<long long>(value)).ptr;
  }
  // Shortest round-trip digits d.ddd and exponent, then laid out.
  char sci[40];
  const char* sciEnd = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[20];
  int digitCount = 0;
  for (; p != sciEnd && *p != 'e'; ++p) {
    if (*p != '.') digits[digitCount++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), sciEnd, exponent);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    if (exponent >= 0) {
      const int integerDigits = exponent + 1;
      for (int i = 0; i < integerDigits; ++i) *out++ = i < digitCount ? digits[i] : '0';
      if (digitCount > integerDigits) {
        *out++ = '.';
        for (int i = integerDigits; i < digitCount; ++i) *out++ = digits[i];
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      for (int i = -1; i > exponent; --i) *out++ = '0';
      for (int i = 0; i < digitCount; ++i) *out++ = digits[i];
    }
    return out;
  }
  *out++ = digits[0];
  if (digitCount > 1) {
    *out++ = '.';
    for (int i = 1; i < digitCount; ++i) *out++ = digits[i];
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  return std::to_chars(out, limit, exponent < 0 ? -exponent : exponent).ptr;
}

}  // namespace vodbridge::json
