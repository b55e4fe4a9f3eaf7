// SPDX-License-Identifier: MIT
#pragma once
// Reading string text: the string after an opening quote, as the bytes it
// stands for, and what writing it back will take.
#include <cstddef>
#include <string_view>

#include "json/document.h"
#include "json/escaping.h"
#include "json/scan.h"

namespace vodbridge::json {

// A string as read: valid UTF-8, whether the writer may copy it as it is,
// and whether its bytes are its text as it stands between its quotes
// (plain, and nothing decoded).
struct StringText {
  std::string_view bytes;
  bool plain;
  bool verbatim = false;
};

// The slow road of readString: p is at the first byte of the string that
// starts at `start` which needs decoding (an escape, or in unchecked text an
// invalid byte), and the text before it holds nothing the writer escapes but
// what `plain` says. The decoded text is kept in `arena`. Returns it (never
// empty), or a view of no data when the string is not valid. (A view comes
// back in registers, where a StringText would go through memory.)
template <scan::Text kText>
std::string_view decodeString(const char* start, const char*& p, const char* end, Document::Arena& arena,
                              bool& plain, std::size_t& growth);

// The same for checked text that the reader may write: the decoded text
// takes the place of the string's own text (it is never longer).
std::string_view decodeInPlace(const char* start, const char*& p, const char* end, bool& plain,
                               std::size_t& growth);

// With p just after an opening quote: reads the string and its closing quote
// and leaves p after them; false when the string is not valid. A string
// without escapes or invalid bytes stays a view into the text, and so does
// any string of checked text that may be written over (`inPlace`). Adds to
// `growth` how many more bytes its written form may take than the text.
// kText says whether the whole text is known to be valid UTF-8.
template <scan::Text kText>
[[gnu::always_inline]] inline bool readString(const char*& p, const char* end, Document::Arena& arena,
                                              StringText& out, std::size_t& growth, bool inPlace) {
  const char* const start = p;
  std::size_t markup = 0;
  bool separator = false;  // holds U+2028 or U+2029
  for (;;) {
    p = scan::toStringStop<kText>(p, end, markup);
    if (p == end) return false;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      const bool plain = markup == 0 && !separator;
      out = {{start, static_cast<std::size_t>(p - start)}, plain, plain};
      ++p;
      growth += escaping::kMarkupGrowth * markup;
      return true;
    }
    if constexpr (kText == scan::Text::kChecked) {
      if (c == scan::kSeparatorLead) {
        // Valid text: the two bytes of the sequence are there.
        if (scan::isSeparator(p, static_cast<int>(escaping::kSeparatorBytes))) {
          separator = true;
          growth += escaping::kSeparatorGrowth;
        }
        p += escaping::kSeparatorBytes;
        continue;
      }
    } else if (c >= 0x80) {
      // Runs of non-ASCII text (Chinese, mostly) are checked in one go.
      int length;
      do {
        length = scan::utf8Length(p, end);
        if (length == 0) break;
        if (scan::isSeparator(p, length)) {
          separator = true;
          growth += escaping::kSeparatorGrowth;
        }
        p += length;
      } while (p != end && static_cast<unsigned char>(*p) >= 0x80);
      if (length == 0) break;
      continue;
    }
    if (c != '\\') return false;  // a raw control byte
    break;
  }
  growth += escaping::kMarkupGrowth * markup;
  bool plain = markup == 0 && !separator;
  std::string_view decoded;
  if (kText == scan::Text::kChecked && inPlace) {
    decoded = decodeInPlace(start, p, end, plain, growth);
  } else {
    decoded = decodeString<kText>(start, p, end, arena, plain, growth);
  }
  out = {decoded, plain};
  return decoded.data() != nullptr;
}

}  // namespace vodbridge::json
