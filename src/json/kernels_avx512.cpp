// SPDX-License-Identifier: MIT
// The AVX-512 loops, compiled for that instruction set function by function
// so that nothing else (nor anything inlined from a header) needs it.
#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "json/escaping.h"
#include "json/kernels.h"

namespace vodbridge::json::kernels {
namespace {

#define VODBRIDGE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

struct Masks {
  std::uint64_t backslash;
  std::uint64_t other;  // stops but the backslash
  std::uint64_t markup;
  std::uint64_t slash;
};

VODBRIDGE_AVX512 std::uint64_t bytesEqual(__m512i x, char c) {
  return _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(c));
}

VODBRIDGE_AVX512 Masks masksOf(__m512i x, bool checked) {
  const auto is = [x](char c) VODBRIDGE_AVX512 { return bytesEqual(x, c); };
  std::uint64_t other = is('"') | _mm512_cmple_epu8_mask(x, _mm512_set1_epi8(0x1F));
  if (checked) {
    other |= is(static_cast<char>(0xE2));  // the separators' lead byte
  } else {
    other |= _mm512_cmpge_epu8_mask(x, _mm512_set1_epi8(static_cast<char>(0x80)));
  }
  static_assert(escaping::kMarkupBytes.size() == 3, "masksOf compares with each markup byte");
  const std::uint64_t markup =
      is(escaping::kMarkupBytes[0]) | is(escaping::kMarkupBytes[1]) | is(escaping::kMarkupBytes[2]);
  return {is('\\'), other, markup, is('/')};
}

// The bits below `n` (n <= 64).
VODBRIDGE_AVX512 std::uint64_t below(int n) { return n == 64 ? ~std::uint64_t{0} : _bzhi_u64(~0ull, n); }

}  // namespace

VODBRIDGE_AVX512 const char* toStringStopAvx512(const char* p, const char* end, bool checked,
                                                std::size_t& markup) {
  for (; end - p >= 64; p += 64) {
    const Masks m = masksOf(_mm512_loadu_si512(p), checked);
    const std::uint64_t stops = m.other | m.backslash;
    const int first = stops != 0 ? std::countr_zero(stops) : 64;
    markup += static_cast<std::size_t>(std::popcount(m.markup & below(first)));
    if (stops != 0) return p + first;
  }
  return p;
}

VODBRIDGE_AVX512 const char* copyDecodingSlashesAvx512(const char* p, const char* end, char*& out,
                                                       std::size_t room, bool checked, std::size_t& markup) {
  char* o = out;
  while (end - p >= 64 && room >= 64) {
    const __m512i x = _mm512_loadu_si512(p);
    const Masks m = masksOf(x, checked);
    // A backslash before a slash is an escaped slash: its backslash goes.
    // One in the last byte, or after which anything else follows, stops
    // the copy ("\\/" stops at its first backslash: the second is no
    // escape of its own).
    const std::uint64_t drops = m.backslash & (m.slash >> 1) & below(63);
    const std::uint64_t stops = m.other | (m.backslash & ~drops);
    const int first = stops != 0 ? std::countr_zero(stops) : 64;
    // A backslash in the last byte whose escape the next block shows: the
    // loop goes on from it.
    const bool undecided = stops == (m.backslash & ~drops & (std::uint64_t{1} << 63));
    const std::uint64_t taken = below(first);
    const std::uint64_t kept = taken & ~drops;
    markup += static_cast<std::size_t>(std::popcount(m.markup & taken));
    const int n = std::popcount(kept);
    // Only the n bytes copied are stored: at or behind what was loaded.
    _mm512_mask_storeu_epi8(o, below(n), _mm512_maskz_compress_epi8(kept, x));
    o += n;
    room -= static_cast<std::size_t>(n);
    p += first;
    if (first != 64 && !undecided) break;
  }
  out = o;
  return p;
}

}  // namespace vodbridge::json::kernels
