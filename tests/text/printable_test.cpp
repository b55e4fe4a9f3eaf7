// SPDX-License-Identifier: MIT
// The printable-character table against ICU's own reading of the same
// Unicode version, over every code point.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <string>

#include "text/printable.h"

namespace vodbridge::text {
namespace {

std::string icuUnicodeVersion() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]);
}

// The same definition, from ICU's general categories.
bool icuPrintable(char32_t codePoint) {
  if (codePoint == U' ') return true;
  switch (u_charType(static_cast<UChar32>(codePoint))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: return true;
    default: return false;
  }
}

TEST(Printable, AgreesWithIcuOnEveryCodePoint) {
  // Different versions assign different code points: compare like with like.
  ASSERT_EQ(printableUnicodeVersion(), icuUnicodeVersion());
  int disagreements = 0;
  for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    if (isPrintable(codePoint) != icuPrintable(codePoint) && ++disagreements <= 10) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(codePoint) << ": table " << isPrintable(codePoint)
                    << ", ICU " << icuPrintable(codePoint);
    }
  }
  EXPECT_EQ(disagreements, 0);
}

TEST(Printable, TheCharactersThatHideInMessages) {
  const char32_t hidden[] = {
      0x00A0,    // no-break space
      0x00AD,    // soft hyphen
      0x200B,    // zero-width space
      0x202E,    // right-to-left override
      0x2028,    // line separator
      0x3000,    // ideographic space
      0xFEFF,    // zero-width no-break space
      0xE000,    // private use
      0x0378,    // unassigned
      0xFFFF,    // a noncharacter
      0xD800,    // a surrogate
      0x10FFFD,  // plane 16 private use
      0x110000,  // no code point at all
  };
  for (char32_t c : hidden) EXPECT_FALSE(isPrintable(c)) << std::hex << static_cast<unsigned>(c);
  const char32_t shown[] = {U' ', U'~', 0x00E9, 0x0301, 0x4E2D, 0x20AC, 0x1F600, 0x2EBE0};
  for (char32_t c : shown) EXPECT_TRUE(isPrintable(c)) << std::hex << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace vodbridge::text
