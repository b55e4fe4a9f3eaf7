// SPDX-License-Identifier: MIT
#include "indent_json.h"

#include <optional>

namespace cli {
namespace {

// Lays JSON out in a single pass over its characters, without building a tree. The only state is
// the nesting depth and whether the position is inside a string; there, a backslash hands over to
// copyEscape(), which returns the last index it used so that the loop goes on just after it. The
// input is not validated: surplus closing brackets make the depth negative, which newLine() treats
// as zero.
void newLine(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth > 0 ? depth : 0) * 2, ' ');
}

// The code unit of the escape `\uXXXX` at text[at], if there is one.
std::optional<char32_t> unicodeEscape(std::string_view text, std::size_t at) {
  // The length test comes first and keeps the reads in range, so callers may pass a position past
  // the end.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  char32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    // Each hex digit adds four bits: "00e9" gives 0xE9.
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

// The lead byte tells the length and each further byte carries six bits: U+00E9 becomes 0xC3 0xA9.
// Surrogate halves must be handled before the call, as copyEscape() does.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Written bare inside a string, a quote would end it, a backslash would start an escape, and a
// control character below 0x20 is not valid JSON.
bool needsEscape(char32_t c) { return c < 0x20 || c == 0x7F || c == '"' || c == '\\'; }

// Copies the escape that starts at compact[i] (a backslash inside a string)
// as a reader wants to see it; returns the index of its last character.
std::size_t copyEscape(std::string_view compact, std::size_t i, std::string& out) {
  // A backslash that ends the input has nothing after it to read, so it is copied alone.
  if (i + 1 >= compact.size()) {
    out += compact[i];
    return i;
  }
  if (compact[i + 1] == '/') {
    out += '/';
    return i + 1;
  }
  const std::optional<char32_t> unit = unicodeEscape(compact, i);
  if (!unit || needsEscape(*unit)) {
    const std::size_t length = unit ? 6 : 2;
    out.append(compact.substr(i, length));
    return i + length - 1;
  }
  if (*unit >= 0xD800 && *unit <= 0xDBFF) {
    const std::optional<char32_t> low = unicodeEscape(compact, i + 6);
    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
      return i + 11;
    }
  }
  if (*unit >= 0xD800 && *unit <= 0xDFFF) {  // a lone half stands for no character
    out.append(compact.substr(i, 6));
    return i + 5;
  }
  appendUtf8(out, *unit);
  return i + 5;
}

}  // namespace

std::string indentJson(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (inString) {
      if (c == '\\') {
        i = copyEscape(compact, i, out);
      } else {
        out += c;
        // Only an unescaped quote gets here, and it ends the string.
        inString = c != '"';
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[': {
        out += c;
        const char close = c == '{' ? '}' : ']';
        // Looks at the very next character only, so brackets with a space between them are not
        // kept together.
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += close;
          ++i;
        } else {
          newLine(out, ++depth);
        }
        break;
      }
      case '}':
      case ']':
        // The depth drops before the line break, so the bracket lines up with the line that opened
        // it.
        newLine(out, --depth);
        out += c;
        break;
      case ',':
        out += c;
        newLine(out, depth);
        break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace cli
