// SPDX-License-Identifier: MIT
// The AVX2 loops, compiled for that instruction set function by function so
// that nothing else (nor anything inlined from a header) needs it. Escaped
// slashes are decoded by a shuffle per 8-byte lane, its indices looked up
// by which of the lane's bytes are kept.
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>

#include "json/escaping.h"
#include "json/kernels.h"

namespace vodbridge::json::kernels {
namespace {

#define VODBRIDGE_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt"), always_inline)) inline
#define VODBRIDGE_AVX2_LOOP __attribute__((target("avx2,bmi,bmi2,popcnt")))

struct Masks {
  std::uint32_t backslash;
  std::uint32_t other;  // stops but the backslash
  std::uint32_t markup;
  std::uint32_t slash;
};

VODBRIDGE_AVX2 __m256i equal(__m256i x, char c) { return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c)); }

VODBRIDGE_AVX2 std::uint32_t bitsOf(__m256i bytes) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}

VODBRIDGE_AVX2 Masks masksOf(__m256i x, bool checked) {
  __m256i special;
  if (checked) {
    // Unsigned x <= 0x1F, and the separators' lead byte.
    special = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(0x1F)), x),
                              equal(x, static_cast<char>(0xE2)));
  } else {
    // Signed compare: below 0x20 and 0x80 and above in one go.
    special = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), x);
  }
  static_assert(escaping::kMarkupBytes.size() == 3, "masksOf compares with each markup byte");
  const __m256i markup =
      _mm256_or_si256(equal(x, escaping::kMarkupBytes[0]),
                      _mm256_or_si256(equal(x, escaping::kMarkupBytes[1]), equal(x, escaping::kMarkupBytes[2])));
  return {bitsOf(equal(x, '\\')), bitsOf(_mm256_or_si256(equal(x, '"'), special)), bitsOf(markup),
          bitsOf(equal(x, '/'))};
}

// The bits below `n` (n <= 32).
VODBRIDGE_AVX2 std::uint32_t below(int n) { return n == 32 ? ~std::uint32_t{0} : _bzhi_u32(~0u, n); }

// For each set of kept bytes of an 8-byte lane (bit i: byte i), the
// shuffle indices that gather them to the lane's start, in order.
constexpr std::array<std::uint64_t, 256> kGather = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned kept = 0; kept < 256; ++kept) {
    std::uint64_t indices = 0;
    int at = 0;
    for (int i = 0; i < 8; ++i) {
      if ((kept >> i & 1) != 0) indices |= std::uint64_t(i) << (8 * at++);
    }
    table[kept] = indices;
  }
  return table;
}();

}  // namespace

VODBRIDGE_AVX2_LOOP const char* toStringStopAvx2(const char* p, const char* end, bool checked,
                                                 std::size_t& markup) {
  for (; end - p >= 32; p += 32) {
    const Masks m = masksOf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), checked);
    const std::uint32_t stops = m.other | m.backslash;
    const int first = stops != 0 ? std::countr_zero(stops) : 32;
    markup += static_cast<std::size_t>(std::popcount(m.markup & below(first)));
    if (stops != 0) return p + first;
  }
  return p;
}

VODBRIDGE_AVX2_LOOP const char* copyDecodingSlashesAvx2(const char* p, const char* end, char*& out,
                                                        std::size_t room, bool checked, std::size_t& markup) {
  constexpr std::uint64_t kUpperLane = 0x0808080808080808;  // indices into a 16-byte half's upper 8 bytes
  char* o = out;
  while (end - p >= 32 && room >= 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const Masks m = masksOf(x, checked);
    // As the AVX-512 loop: the backslash of each "\/" goes; any other
    // backslash, or one in the last byte, stops the copy.
    const std::uint32_t drops = m.backslash & (m.slash >> 1);  // none in the last byte: its slash is unseen
    const std::uint32_t stops = m.other | (m.backslash & ~drops);
    const int first = stops != 0 ? std::countr_zero(stops) : 32;
    // A backslash in the last byte whose escape the next block shows: the
    // loop goes on from a whole lane before it.
    const bool undecided = stops == (m.backslash & ~drops & 0x80000000u);
    // Whole lanes only: a lane's 8-byte store reaches past its kept bytes,
    // which in a lane holding the stop could be bytes not yet read.
    const int taken = first & ~7;
    if (taken == 0) break;
    const std::uint32_t kept = below(taken) & ~drops;
    markup += static_cast<std::size_t>(std::popcount(m.markup & below(taken)));
    const __m256i indices = _mm256_setr_epi64x(static_cast<long long>(kGather[kept & 0xFF]),
                                               static_cast<long long>(kGather[(kept >> 8) & 0xFF] + kUpperLane),
                                               static_cast<long long>(kGather[(kept >> 16) & 0xFF]),
                                               static_cast<long long>(kGather[(kept >> 24) & 0xFF] + kUpperLane));
    const __m256i gathered = _mm256_shuffle_epi8(x, indices);
    const __m128i low = _mm256_castsi256_si128(gathered);
    const __m128i high = _mm256_extracti128_si256(gathered, 1);
    // Each lane's 8-byte store lands at or behind the lane's own bytes:
    // never past what was loaded.
    char* const o1 = o + std::popcount(kept & 0xFF);
    char* const o2 = o + std::popcount(kept & 0xFFFF);
    char* const o3 = o + std::popcount(kept & 0xFFFFFF);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), low);
    if (taken > 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(o1), _mm_unpackhi_epi64(low, low));
    if (taken > 16) _mm_storel_epi64(reinterpret_cast<__m128i*>(o2), high);
    if (taken > 24) _mm_storel_epi64(reinterpret_cast<__m128i*>(o3), _mm_unpackhi_epi64(high, high));
    const int n = std::popcount(kept);
    o += n;
    room -= static_cast<std::size_t>(n);
    p += taken;
    if (taken != 32 && !undecided) break;
  }
  out = o;
  return p;
}

}  // namespace vodbridge::json::kernels
