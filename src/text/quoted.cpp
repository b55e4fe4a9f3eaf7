// SPDX-License-Identifier: MIT
#include "text/quoted.h"

#include <cstdio>

#include "text/ascii.h"
#include "text/printable.h"
#include "text/utf8.h"

namespace vodbridge::text {

// Walks `text` one character at a time: bytes from 0x80 up go through utf8Length, utf8CodePoint
// and isPrintable, ASCII through the switch. What cannot be shown becomes an escape, so the result
// stays on one line between its quotes.
void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // The longest escape, such as \U000f0000, takes 10 characters, so it fits with its terminating
  // null.
  char escape[12];
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const int length = utf8Length(text.data() + i, text.data() + text.size());
      const char32_t codePoint = length == 0 ? 0 : utf8CodePoint(text.data() + i, length);
      // Only this byte is escaped and the next is tried afresh: E2 82 at the end of the text gives
      // \xe2\x82.
      if (length == 0) {
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        out.append(escape);
      } else if (!isPrintable(codePoint)) {
        std::snprintf(escape, sizeof escape, codePoint > 0xffff ? "\\U%08x" : "\\u%04x",
                      static_cast<unsigned>(codePoint));
        out.append(escape);
        // The loop adds the last step: a 3-byte character moves i by 2 here.
        i += length - 1;
      } else {
        out.append(text.substr(i, length));
        i += length - 1;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\a': out.append("\\a"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\v': out.append("\\v"); break;
      default:
        if (isControl(c)) {
          std::snprintf(escape, sizeof escape, "\\x%02x", c);
          out.append(escape);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace vodbridge::text
