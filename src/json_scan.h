#pragma once
// Byte scanning shared by the JSON reader and writer: the fast skips over
// text that needs no attention, and UTF-8 sequence checks.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vodbridge::json::scan {

// The length (2..4) of the valid UTF-8 sequence at p, whose first byte is
// 0x80 or above, or 0 when that byte does not begin one.
inline int utf8Length(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto left = end - p;
  const unsigned char b = s[0];
  const auto cont = [&](int i) { return i < left && (s[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3 || !cont(2)) return 0;
    const unsigned char b1 = s[1];
    if (b == 0xE0) return b1 >= 0xA0 && b1 <= 0xBF ? 3 : 0;
    if (b == 0xED) return b1 >= 0x80 && b1 <= 0x9F ? 3 : 0;  // no surrogates
    return cont(1) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4 || !cont(2) || !cont(3)) return 0;
    const unsigned char b1 = s[1];
    if (b == 0xF0) return b1 >= 0x90 && b1 <= 0xBF ? 4 : 0;
    if (b == 0xF4) return b1 >= 0x80 && b1 <= 0x8F ? 4 : 0;  // up to U+10FFFF
    return cont(1) ? 4 : 0;
  }
  return 0;
}

// Whether the valid 3-byte sequence at p is U+2028 or U+2029.
inline bool isLineOrParagraphSeparator(const char* p) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  return s[0] == 0xE2 && s[1] == 0x80 && (s[2] == 0xA8 || s[2] == 0xA9);
}

// Byte equality of two short texts (member names) without a library call.
inline bool sameBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  const auto load8 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  const auto load4 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (load8(x + i) != load8(y + i)) return false;
    }
    return i == n || load8(x + n - 8) == load8(y + n - 8);
  }
  if (n >= 4) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

inline bool isWriterSpecial(unsigned char c) { return c == '<' || c == '>' || c == '&'; }
inline bool isStringStop(unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }

#if defined(__SSE2__)
// The bytes of one 16-byte block that end a run of string text (stop: '"',
// '\\', below 0x20, 0x80 and above) and those the writer escapes ('<', '>',
// '&'), as bit masks.
struct BlockMasks {
  unsigned stop;
  unsigned special;
};

inline BlockMasks blockMasks(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed compare: below 0x20 and 0x80 and above in one go.
  const __m128i stop =
      _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
                   _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  const __m128i special =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')),
                   _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('>')), _mm_cmpeq_epi8(x, _mm_set1_epi8('&'))));
  return {static_cast<unsigned>(_mm_movemask_epi8(stop)), static_cast<unsigned>(_mm_movemask_epi8(special))};
}

// The offset of the first stop in the block (16 if none); counts the
// specials before it.
inline int stopOffset(BlockMasks masks, std::size_t& specials) {
  const int at = masks.stop != 0 ? std::countr_zero(masks.stop) : 16;
  for (unsigned m = masks.special & ((1u << at) - 1); m != 0; m &= m - 1) ++specials;  // rare: no popcnt
  return at;
}
#endif

// Reader: the first byte at or after p that is '"', '\\', below 0x20 or
// 0x80 and above (end if none). Adds to `specials` the count of '<', '>'
// and '&' skipped, which the writer will escape.
inline const char* toStringStop(const char* p, const char* end, std::size_t& specials) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const BlockMasks masks = blockMasks(p);
    const int at = stopOffset(masks, specials);
    if (masks.stop != 0) return p + at;
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (isStringStop(c)) return p;
    if (isWriterSpecial(c)) ++specials;
  }
  return p;
}

// Reader, for strings being decoded: copies bytes from p to out until the
// first stop byte (as toStringStop; an escaped slash is decoded on the way),
// writing at most `room` bytes (whole 16-byte blocks may be stored past the
// stop, within `room`). Returns where copying ended: a stop byte, end, or a
// byte not reached for want of room.
inline const char* copyToStringStop(const char* p, const char* end, char*& out, std::size_t room,
                                    std::size_t& specials) {
  char* const limit = out + room;
#if defined(__SSE2__)
  while (end - p >= 16 && limit - out >= 16) {
    std::memcpy(out, p, 16);
    const BlockMasks masks = blockMasks(p);
    const int at = stopOffset(masks, specials);
    p += at;
    out += at;
    if (masks.stop == 0) continue;
    if (*p == '\\' && end - p >= 2 && p[1] == '/') {  // "\/", common in addresses: '/'
      *out++ = '/';
      p += 2;
      continue;
    }
    return p;
  }
#endif
  for (; p != end && out != limit; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (isStringStop(c)) return p;
    if (isWriterSpecial(c)) ++specials;
    *out++ = *p;
  }
  return p;
}

// Writer: the first byte at or after p that the writer cannot copy as it is
// without a look: '"', '\\', '<', '>', '&', below 0x20, 0x80 and above.
inline const char* toEscapeStop(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const BlockMasks masks = blockMasks(p);
    const unsigned any = masks.stop | masks.special;
    if (any != 0) return p + std::countr_zero(any);
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (isStringStop(c) || isWriterSpecial(c)) return p;
  }
  return p;
}

}  // namespace vodbridge::json::scan
