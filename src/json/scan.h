// SPDX-License-Identifier: MIT
#pragma once
// Byte scanning shared by the reader and the writer: the fast skips over
// string text that needs no attention.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/escaping.h"
#include "json/kernels.h"
#include "text/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vodbridge::json::scan {

// The library's one UTF-8 sequence check, under its name here.
using text::utf8Length;

// Whether the valid sequence of `length` bytes at p is U+2028 or U+2029,
// the characters beyond ASCII that the writer escapes.
inline bool isSeparator(const char* p, int length) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  return length == static_cast<int>(escaping::kSeparatorBytes) && s[0] == 0xE2 && s[1] == 0x80 &&
         (s[2] == 0xA8 || s[2] == 0xA9);
}

// What the scanners may assume of the text: kChecked, that it is valid UTF-8
// (checked once beforehand), so that only the lead byte of U+2028 and
// U+2029 needs a look beyond ASCII; kUnchecked, nothing, so that every
// byte beyond ASCII stops a scan for a look at its sequence.
enum class Text : bool { kUnchecked, kChecked };

// The first byte of U+2028 and U+2029 in UTF-8 (and of a few other
// characters, all outside the CJK blocks).
inline constexpr unsigned char kSeparatorLead = 0xE2;

// A byte that ends a run of plain string text: a JSON stop, or a byte
// beyond ASCII that needs a look.
template <Text kText>
inline bool isStringStop(unsigned char c) {
  if constexpr (kText == Text::kChecked) {
    return c == kSeparatorLead || escaping::isJsonStop(c);
  } else {
    return c >= 0x80 || escaping::isJsonStop(c);
  }
}

#if defined(__SSE2__)
// The bytes of one 16-byte block that are string stops and those that are
// markup bytes, as bit masks.
struct BlockMasks {
  unsigned stop;
  unsigned markup;
};

template <Text kText>
inline BlockMasks blockMasks(const char* p) {
  using escaping::kMarkupBytes;
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quoteOrEscape =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
  __m128i stop;
  if constexpr (kText == Text::kChecked) {
    // Unsigned x <= 0x1F, and the separators' lead byte.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
    const __m128i lead = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(kSeparatorLead)));
    stop = _mm_or_si128(quoteOrEscape, _mm_or_si128(control, lead));
  } else {
    // Signed compare: below 0x20 and 0x80 and above in one go.
    stop = _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)), quoteOrEscape);
  }
  const __m128i markup = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(kMarkupBytes[0])),
                                      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(kMarkupBytes[1])),
                                                   _mm_cmpeq_epi8(x, _mm_set1_epi8(kMarkupBytes[2]))));
  return {static_cast<unsigned>(_mm_movemask_epi8(stop)), static_cast<unsigned>(_mm_movemask_epi8(markup))};
}
static_assert(escaping::kMarkupBytes.size() == 3, "blockMasks compares with each markup byte");

// The offset of the first stop in the block (16 if none); counts the markup
// bytes before it.
inline int stopOffset(BlockMasks masks, std::size_t& markup) {
  const int at = masks.stop != 0 ? std::countr_zero(masks.stop) : 16;
  if (masks.markup != 0) {
    for (unsigned m = masks.markup & ((1u << at) - 1); m != 0; m &= m - 1) ++markup;  // rare: no popcnt
  }
  return at;
}
#endif

// The wide loops of the kernel in use, where the text is long enough for
// them: as far as they go (p itself if they do not run).
inline const char* wideToStringStop(const char* p, const char* end, bool checked, std::size_t& markup) {
  switch (kernels::kernel()) {
    case kernels::Kernel::kAvx512: return end - p >= 64 ? kernels::toStringStopAvx512(p, end, checked, markup) : p;
    case kernels::Kernel::kAvx2: return end - p >= 32 ? kernels::toStringStopAvx2(p, end, checked, markup) : p;
    case kernels::Kernel::kBlocks16: break;
  }
  return p;
}

inline const char* wideCopyDecodingSlashes(const char* p, const char* end, char*& out, std::size_t room,
                                           bool checked, std::size_t& markup) {
  switch (kernels::kernel()) {
    case kernels::Kernel::kAvx512:
      return end - p >= 64 && room >= 64 ? kernels::copyDecodingSlashesAvx512(p, end, out, room, checked, markup)
                                         : p;
    case kernels::Kernel::kAvx2:
      return end - p >= 32 && room >= 32 ? kernels::copyDecodingSlashesAvx2(p, end, out, room, checked, markup)
                                         : p;
    case kernels::Kernel::kBlocks16: break;
  }
  return p;
}

// toStringStop past its first block.
template <Text kText>
const char* toStringStopBeyond(const char* p, const char* end, std::size_t& markup) {
  p = wideToStringStop(p, end, kText == Text::kChecked, markup);
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const BlockMasks masks = blockMasks<kText>(p);
    const int at = stopOffset(masks, markup);
    if (masks.stop != 0) return p + at;
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (isStringStop<kText>(c)) return p;
    if (escaping::isMarkup(c)) ++markup;
  }
  return p;
}

// Reader: the first string stop at or after p (end if none). Adds to
// `markup` the count of markup bytes skipped.
template <Text kText>
[[gnu::always_inline]] inline const char* toStringStop(const char* p, const char* end, std::size_t& markup) {
#if defined(__SSE2__)
  // Most strings (names, short values) end in their first block, looked at
  // here; the wide loops' set-up would cost more than they save there.
  if (end - p >= 16) {
    const BlockMasks masks = blockMasks<kText>(p);
    const int at = stopOffset(masks, markup);
    if (masks.stop != 0) return p + at;
    p += 16;
  }
#endif
  return toStringStopBeyond<kText>(p, end, markup);
}

// At a stop byte: an escaped slash ("\/", common in addresses) is decoded
// on the way, without ending the copy.
inline bool copiedEscapedSlash(const char*& p, const char* end, char*& out) {
  if (*p != '\\' || end - p < 2 || p[1] != '/') return false;
  *out++ = '/';
  p += 2;
  return true;
}

// The bytes after the last whole block, one at a time, up to `limit` (null:
// no limit).
template <Text kText>
inline const char* copyRestToStringStop(const char* p, const char* end, char*& out, const char* limit,
                                        std::size_t& markup) {
  for (; p != end && out != limit; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (isStringStop<kText>(c)) return p;
    if (escaping::isMarkup(c)) ++markup;
    *out++ = *p;
  }
  return p;
}

#if defined(__SSE2__)
// The escaped slashes of a 16-byte block whose only stops are escaped
// slashes wholly inside it, as a mask of their backslashes; 0 for any
// other block.
inline unsigned escapedSlashes(const char* p, unsigned stop) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto backslash = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  const auto slash = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('/'))));
  // Each backslash followed by a slash, none in the last byte (in "\\/"
  // the first backslash is followed by a backslash: not taken).
  if (backslash != stop || (backslash & (slash >> 1)) != backslash) return 0;
  return backslash;
}

// Copies the block at p to out with its escaped slashes (`drops`, their
// backslashes) decoded; returns how many bytes it wrote. Writes up to 31
// bytes at out and reads up to 31 at p.
inline int copyDecodingSlashes(const char* p, char* out, unsigned drops) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  int dropped = 0;
  for (; drops != 0; drops &= drops - 1, ++dropped) {
    // The text after this backslash moves back over it; later bytes are
    // moved again at the next one.
    const int at = std::countr_zero(drops);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at - dropped),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1)));
  }
  return 16 - dropped;
}
#endif

// Reader, for strings being decoded: copies bytes from p to out until the
// first stop byte (as toStringStop; an escaped slash is decoded on the way),
// writing at most `room` bytes (whole 16-byte blocks may be stored past the
// stop, within `room`). Returns where copying ended: a stop byte, end, or a
// byte not reached for want of room.
template <Text kText>
inline const char* copyToStringStop(const char* p, const char* end, char*& out, std::size_t room,
                                    std::size_t& markup) {
  char* const limit = out + room;
  p = wideCopyDecodingSlashes(p, end, out, room, kText == Text::kChecked, markup);
#if defined(__SSE2__)
  while (end - p >= 16 && limit - out >= 16) {
    const BlockMasks masks = blockMasks<kText>(p);
    if (masks.stop != 0 && end - p >= 32 && limit - out >= 32) {
      // Runs of "\/" (addresses are full of them) in one go.
      if (const unsigned drops = escapedSlashes(p, masks.stop); drops != 0) {
        for (unsigned m = masks.markup; m != 0; m &= m - 1) ++markup;
        out += copyDecodingSlashes(p, out, drops);
        p += 16;
        continue;
      }
    }
    std::memcpy(out, p, 16);
    const int at = stopOffset(masks, markup);
    p += at;
    out += at;
    if (masks.stop == 0 || copiedEscapedSlash(p, end, out)) continue;
    return p;
  }
#endif
  return copyRestToStringStop<kText>(p, end, out, limit, markup);
}

// Stores the 16-byte block at p at out (out <= p) without its escaped
// slashes' backslashes (`drops`); returns how many bytes it kept. Loads the
// block before it stores, and stores only over the block and behind it.
inline int storeWithoutSlashes(const char* p, char* out, unsigned drops) {
  unsigned __int128 block;
  std::memcpy(&block, p, 16);
  int kept = 16;
  for (; drops != 0; --kept) {
    // The highest first: the bytes below each keep their places.
    const int at = 31 - std::countl_zero(drops);
    drops &= ~(1u << at);
    const unsigned __int128 below = (static_cast<unsigned __int128>(1) << (8 * at)) - 1;
    block = (block & below) | ((block >> 8) & ~below);
  }
  std::memcpy(out, &block, 16);
  return kept;
}

// Moves n < 16 bytes from p back to out (out < p, the ranges may overlap):
// every load before its store, no library call.
inline void moveShort(char* out, const char* p, std::size_t n) {
  const auto move = [&](auto word) {
    constexpr std::size_t k = sizeof word;
    decltype(word) head, tail;
    std::memcpy(&head, p, k);
    std::memcpy(&tail, p + n - k, k);
    std::memcpy(out, &head, k);
    std::memcpy(out + n - k, &tail, k);
  };
  if (n >= 8) {
    move(std::uint64_t{});
  } else if (n >= 4) {
    move(std::uint32_t{});
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = p[i];
  }
}

// Reader, for checked text decoded in place: moves bytes from p back to out
// (out <= p) until the first stop byte, as copyToStringStop does but without
// a limit, and never writing over a byte not yet read. Returns where copying
// ended: a stop byte or end.
inline const char* compactToStringStop(const char* p, const char* end, char*& out, std::size_t& markup) {
  p = wideCopyDecodingSlashes(p, end, out, static_cast<std::size_t>(-1), true, markup);
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const BlockMasks masks = blockMasks<Text::kChecked>(p);
    if (masks.stop != 0 && end - p >= 32) {
      if (const unsigned drops = escapedSlashes(p, masks.stop); drops != 0) {
        for (unsigned m = masks.markup; m != 0; m &= m - 1) ++markup;
        // Far enough behind, the shifted stores land on bytes read only;
        // closer, they would reach bytes not yet read, so the block is
        // decoded in registers (not in a buffer read back at once, which
        // stalls on store forwarding) and stored once, over its own bytes.
        out += p - out >= 16 ? copyDecodingSlashes(p, out, drops) : storeWithoutSlashes(p, out, drops);
        p += 16;
        continue;
      }
    }
    const int at = stopOffset(masks, markup);
    if (masks.stop == 0 || p - out >= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);  // over bytes read only
    } else {
      moveShort(out, p, static_cast<std::size_t>(at));
    }
    p += at;
    out += at;
    if (masks.stop == 0 || copiedEscapedSlash(p, end, out)) continue;
    return p;
  }
#endif
  return copyRestToStringStop<Text::kChecked>(p, end, out, nullptr, markup);
}

// Writer: the first byte at or after p that the writer cannot copy as it is
// without a look: a string stop or a markup byte.
template <Text kText>
inline const char* toEscapeStop(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const BlockMasks masks = blockMasks<kText>(p);
    const unsigned any = masks.stop | masks.markup;
    if (any != 0) return p + std::countr_zero(any);
  }
#endif
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (isStringStop<kText>(c) || escaping::isMarkup(c)) return p;
  }
  return p;
}

}  // namespace vodbridge::json::scan
