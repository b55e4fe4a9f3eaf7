// SPDX-License-Identifier: MIT
// The shared text utilities: the UTF-8 check, hex digits, trimming, ASCII
// classes and case.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>

#include "text/ascii.h"
#include "text/hex.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace vodbridge::text {
namespace {

int lengthOf(const std::string& bytes) { return utf8Length(bytes.data(), bytes.data() + bytes.size()); }

// Only ASCII letters change case: bytes of UTF-8 and Latin-1 letters stay
// as they are, whatever locale the host set.
TEST(Ascii, CaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(lowered("HTTPS://Ex-AMPLE.org/\xc3\x89\xc9Z[@`{"), "https://ex-ample.org/\xc3\x89\xc9z[@`{");
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"Content-Length", "content-length", true},
      {"GZIP", "gzip", true},
      {"gzip", "gzip ", false},
      {"\xc3\x89", "\xc3\xa9", false},  // É and é differ: not ASCII
      {"[", "{", false},                // 0x5b and 0x7b are not a letter pair
      {"", "", true},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(equalsIgnoringCase(a, b), same) << a << " / " << b;
}

// A byte of 0x80 or more (negative as a char) is never a control character.
TEST(Ascii, ControlCharactersAreC0AndDeleteOnly) {
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(isControl(static_cast<char>(byte)), byte < 0x20 || byte == 0x7f) << byte;
  }
}

TEST(Utf8, SequenceLengthsAtTheEdgesOfEachForm) {
  const std::pair<std::string, int> cases[] = {
      {"\xc2\x80", 2},
      {"\xdf\xbf", 2},
      {"\xc3\xa9x", 2},
      {"\xc0\x80", 0},
      {"\xc1\xbf", 0},
      {"\xc2", 0},  // overlong; cut off
      {"\xc2\x41", 0},
      {"\xc2\xc2", 0},  // no continuation byte
      {"\xe0\xa0\x80", 3},
      {"\xe0\x9f\xbf", 0},
      {"\xef\xbf\xbf", 3},
      {"\xed\x9f\xbf", 3},
      {"\xed\xa0\x80", 0},
      {"\xed\xbf\xbf", 0},  // surrogates
      {"\xe2\x80", 0},
      {"\xe2\x28\xa1", 0},
      {"\xe2\x82\x28", 0},
      {"\xf0\x90\x80\x80", 4},
      {"\xf0\x8f\xbf\xbf", 0},
      {"\xf4\x8f\xbf\xbf", 4},
      {"\xf4\x90\x80\x80", 0},
      {"\xf5\x80\x80\x80", 0},
      {"\xf0\x9f\x98", 0},
      {"\xf0\x9f\x28\x80", 0},
      {"\x80", 0},
      {"\xbf\x80", 0},
      {"\xf8\x88\x80\x80", 0},
      {"\xff", 0},
  };
  for (const auto& [bytes, length] : cases) {
    std::string hex;
    for (unsigned char c : bytes) hex += std::to_string(c) + " ";
    EXPECT_EQ(lengthOf(bytes), length) << hex;
  }
}

TEST(Utf8, CodePointsOfValidSequences) {
  const std::pair<std::string, char32_t> cases[] = {
      {"\xc2\x80", 0x80},
      {"\xc3\xa9", 0xe9},
      {"\xe2\x80\xa8", 0x2028},
      {"\xef\xbf\xbf", 0xffff},
      {"\xf0\x9f\x98\x80", 0x1f600},
      {"\xf4\x8f\xbf\xbf", 0x10ffff},
  };
  for (const auto& [bytes, codePoint] : cases) {
    ASSERT_EQ(lengthOf(bytes), static_cast<int>(bytes.size()));
    EXPECT_EQ(utf8CodePoint(bytes.data(), lengthOf(bytes)), codePoint);
  }
}

TEST(HexDigit, BothCasesAndTheNeighboursOfEachRange) {
  const std::pair<char, int> cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'/', -1},
      {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {'\0', -1}, {'\xff', -1},
  };
  for (const auto& [c, value] : cases) EXPECT_EQ(hexDigitValue(c), value) << c;
}

TEST(Trimmed, CutsOnlyTheGivenBlanksAtTheEnds) {
  EXPECT_EQ(trimmed(" \t a b \t "), "a b");
  EXPECT_EQ(trimmed("a"), "a");
  EXPECT_EQ(trimmed(""), "");
  EXPECT_EQ(trimmed(" \t "), "");
  EXPECT_EQ(trimmed("\ra\n"), "\ra\n");  // not blanks unless told
  EXPECT_EQ(trimmed("gzip \r\n", " \t\r\n"), "gzip");
}

}  // namespace
}  // namespace vodbridge::text
