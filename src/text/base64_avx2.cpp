// SPDX-License-Identifier: MIT
// The AVX2 loops, compiled for that instruction set function by function so
// that nothing else in this file (or inlined from a header) needs it. The
// translations are the well-known shuffle-table ones: 24 bytes to 32
// characters and back per step.
#include <immintrin.h>

#include "text/base64_kernels.h"

namespace vodbridge::text::base64::kernels {
namespace {

// Spreads each lane's 12 bytes (offset 0) to four 6-bit values per 32-bit word.
__attribute__((target("avx2"))) __m256i splitIntoSixBits(__m256i in) {
  in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                                1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
  const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
  const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(t1, t3);
}

// 6-bit values to their characters: an offset per range of values.
__attribute__((target("avx2"))) __m256i toCharacters(__m256i values) {
  // Range 0 (A-Z) gets index 0, 1 (a-z) 1, digits 2..11, '+' 12, '/' 13.
  __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
  const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,
                                           65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  return _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
}

}  // namespace

bool avx2Available() {
  __builtin_cpu_init();  // may run before the compiler's own start-up code
  return __builtin_cpu_supports("avx2");
}

__attribute__((target("avx2"))) std::size_t encodeAvx2(const unsigned char* in, std::size_t length,
                                                      char* out) {
  std::size_t i = 0;
  for (; i + 28 <= length; i += 24, out += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), toCharacters(splitIntoSixBits(bytes)));
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t decodeAvx2(const char* in, std::size_t length,
                                                      unsigned char* out, std::size_t room) {
  // A character is a letter when its low-nibble and high-nibble classes
  // share no bit.
  const __m256i lowClasses = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a,
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
  const __m256i highClasses = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Value minus character, by high nibble ('/' has its own entry).
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i slash = _mm256_set1_epi8(0x2f);
  const __m256i nibble = _mm256_set1_epi8(0x0f);

  std::size_t i = 0;
  std::size_t written = 0;
  for (; i + 32 <= length && written + 32 <= room; i += 32, written += 24) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
    const __m256i low = _mm256_and_si256(chars, nibble);
    // Bytes from 0x80 up have a high nibble of 8 or more: class 0x10, never a letter.
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowClasses, low),
                            _mm256_shuffle_epi8(highClasses, high))) {
      break;
    }
    const __m256i isSlash = _mm256_cmpeq_epi8(chars, slash);
    const __m256i values =
        _mm256_add_epi8(chars, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(isSlash, high)));
    // Four 6-bit values to 24 bits per word, then the words' bytes packed.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i lanes = _mm256_shuffle_epi8(
        words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    const __m256i packed = _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), packed);
  }
  return i;
}

}  // namespace vodbridge::text::base64::kernels
