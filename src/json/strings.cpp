// SPDX-License-Identifier: MIT
// Decoding the strings that hold escapes or invalid bytes, into the arena or
// in place.
#include "json/strings.h"

#include "json/arena.h"
#include "text/hex.h"

namespace vodbridge::json {
namespace {

// UTF-8 of U+FFFD, which stands for each invalid byte and unpaired surrogate.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Four hex digits at p (bounds already checked), or -1.
long hex4(const char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = text::hexDigitValue(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

template <class Text>
void appendUtf8(Text& out, unsigned long cp) {
  if (cp < 0x80) {
    out.push(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push(static_cast<char>(0xC0 | (cp >> 6)));
    out.push(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push(static_cast<char>(0xE0 | (cp >> 12)));
    out.push(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push(static_cast<char>(0xF0 | (cp >> 18)));
    out.push(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// After a backslash: one escape, decoded into `text` (never more bytes than
// the escape itself); false when invalid.
template <class Text>
bool escape(const char*& p, const char* end, Text& text, bool& plain) {
  if (p == end) return false;
  const char c = *p++;
  char decoded;
  switch (c) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': decoded = 0; break;
    default: return false;
  }
  if (c != 'u') {
    if (escaping::escapesCodePoint(static_cast<unsigned char>(decoded))) plain = false;
    text.push(decoded);
    return true;
  }
  if (end - p < 4) return false;
  long cp = hex4(p);
  if (cp < 0) return false;
  p += 4;
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    // Only a high half followed at once by an escaped low half is a pair;
    // otherwise U+FFFD, and whatever follows is read on its own.
    long low = -1;
    if (cp <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') low = hex4(p + 2);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      p += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else {
      cp = 0xFFFD;
    }
  }
  if (escaping::escapesCodePoint(static_cast<char32_t>(cp))) plain = false;
  appendUtf8(text, static_cast<unsigned long>(cp));
  return true;
}

// Decoded text written over the text it is decoded from, behind the read
// position.
struct InPlaceText {
  char* out;
  void push(char c) { *out++ = c; }
};

}  // namespace

std::string_view decodeInPlace(const char* start, const char*& p, const char* end, bool& plain,
                               std::size_t& growth) {
  // The text is the caller's own writable buffer (Document::readInPlace).
  InPlaceText text{const_cast<char*>(p)};
  for (;;) {
    std::size_t markup = 0;
    p = scan::compactToStringStop(p, end, text.out, markup);
    if (markup != 0) {
      plain = false;
      growth += escaping::kMarkupGrowth * markup;
    }
    if (p == end) return {};
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') break;
    if (c == scan::kSeparatorLead) {
      // Valid text: a whole sequence of three bytes.
      if (scan::isSeparator(p, static_cast<int>(escaping::kSeparatorBytes))) {
        plain = false;
        growth += escaping::kSeparatorGrowth;
      }
      for (std::size_t i = 0; i < escaping::kSeparatorBytes; ++i) text.push(*p++);
      continue;
    }
    if (c != '\\') return {};  // a raw control byte
    ++p;
    if (!escape(p, end, text, plain)) return {};
  }
  ++p;
  return {start, static_cast<std::size_t>(text.out - start)};
}

template <scan::Text kText>
std::string_view decodeString(const char* start, const char*& p, const char* end, Document::Arena& arena,
                              bool& plain, std::size_t& growth) {
  ArenaText text(arena);
  text.append(start, static_cast<std::size_t>(p - start));
  for (;;) {
    std::size_t markup = 0;
    const std::size_t room = text.room(64);
    p = scan::copyToStringStop<kText>(p, end, text.out(), room, markup);
    if (markup != 0) {
      plain = false;
      growth += escaping::kMarkupGrowth * markup;
    }
    if (p == end) return {};
    const auto c = static_cast<unsigned char>(*p);
    if (!scan::isStringStop<kText>(c)) continue;     // out of room only
    if (c == '\\' && end - p >= 2 && p[1] == '/') {  // "\/", common in addresses
      text.push('/');
      p += 2;
      continue;
    }
    if (c == '"') break;
    if (c >= 0x80) {
      // Checked text stops only at the separators' lead byte, always the
      // start of a valid sequence there.
      const int length =
          kText == scan::Text::kChecked ? static_cast<int>(escaping::kSeparatorBytes) : scan::utf8Length(p, end);
      if (length == 0) {
        text.append(kReplacement.data(), kReplacement.size());
        growth += kReplacement.size() - 1;
        ++p;
        continue;
      }
      if (scan::isSeparator(p, length)) {
        plain = false;
        growth += escaping::kSeparatorGrowth;
      }
      text.append(p, static_cast<std::size_t>(length));
      p += length;
      continue;
    }
    if (c != '\\') return {};
    ++p;
    if (!escape(p, end, text, plain)) return {};
  }
  ++p;
  return text.finish();
}

template std::string_view decodeString<scan::Text::kChecked>(const char*, const char*&, const char*,
                                                             Document::Arena&, bool&, std::size_t&);
template std::string_view decodeString<scan::Text::kUnchecked>(const char*, const char*&, const char*,
                                                               Document::Arena&, bool&, std::size_t&);

}  // namespace vodbridge::json
