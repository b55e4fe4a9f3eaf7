// SPDX-License-Identifier: MIT
#pragma once
// The one rule for how string text is written: which bytes and characters
// are escaped and as what. The writer writes by it, escapedSize counts by it,
// and the reader decides by it which strings may be copied as they are and
// how much longer the written document can be than the text it read.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace vodbridge::json::escaping {

// Bytes that JSON lets stand in a string but that are written escaped, so
// that a reply dropped into a web page cannot open or close markup.
inline constexpr std::array<char, 3> kMarkupBytes = {'<', '>', '&'};

// Bytes a string cannot hold as they are: its quote, the escape character
// and control bytes.
constexpr bool isJsonStop(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

constexpr bool isMarkup(unsigned char c) {
  for (char m : kMarkupBytes) {
    if (c == static_cast<unsigned char>(m)) return true;
  }
  return false;
}

// The written form of each ASCII byte; empty for a byte written as it is.
class AsciiTable {
 public:
  consteval AsciiTable() {
    constexpr std::string_view hex = "0123456789abcdef";
    for (int c = 0; c < 0x80; ++c) {
      const auto b = static_cast<unsigned char>(c);
      if (!isJsonStop(b) && !isMarkup(b)) continue;
      set(c, {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]});
    }
    set('\b', {'\\', 'b'});
    set('\f', {'\\', 'f'});
    set('\n', {'\\', 'n'});
    set('\r', {'\\', 'r'});
    set('\t', {'\\', 't'});
    set('"', {'\\', '"'});
    set('\\', {'\\', '\\'});
  }

  constexpr std::string_view operator[](unsigned char c) const { return {text_[c].data(), size_[c]}; }

 private:
  consteval void set(int c, std::initializer_list<char> text) {
    std::size_t i = 0;
    for (char t : text) text_[c][i++] = t;
    size_[c] = static_cast<unsigned char>(i);
  }

  std::array<std::array<char, 6>, 0x80> text_{};
  std::array<unsigned char, 0x80> size_{};
};

inline constexpr AsciiTable kAscii;

// The written forms of the characters beyond ASCII that are escaped (they end
// a line in script text), and of a byte that is not valid UTF-8.
inline constexpr std::string_view kLineSeparator = "\\u2028";
inline constexpr std::string_view kParagraphSeparator = "\\u2029";
inline constexpr std::string_view kInvalidByte = "\\ufffd";
inline constexpr std::size_t kSeparatorBytes = 3;  // either separator in UTF-8

// Whether the character `cp` is written escaped.
constexpr bool escapesCodePoint(char32_t cp) {
  return cp < 0x80 ? !kAscii[static_cast<unsigned char>(cp)].empty() : cp == 0x2028 || cp == 0x2029;
}

// How many bytes longer the written form of a markup byte, or of a separator,
// is than the byte or character itself.
inline constexpr std::size_t kMarkupGrowth = kAscii['<'].size() - 1;
inline constexpr std::size_t kSeparatorGrowth = kLineSeparator.size() - kSeparatorBytes;

// The scanners (scan.h) look for stops and markup bytes in whole blocks and
// count markup bytes by kMarkupGrowth each: that must be the table's rule.
consteval bool scannersMatchTheTable() {
  for (int c = 0; c < 0x80; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if (kAscii[b].empty() == (isJsonStop(b) || isMarkup(b))) return false;
    if (isMarkup(b) && kAscii[b].size() != kMarkupGrowth + 1) return false;
  }
  return kParagraphSeparator.size() == kLineSeparator.size();
}
static_assert(scannersMatchTheTable());

}  // namespace vodbridge::json::escaping
