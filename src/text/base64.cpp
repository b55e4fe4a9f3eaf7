// SPDX-License-Identifier: MIT
#include "text/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "text/base64_kernels.h"

namespace vodbridge::text::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both characters of every 12-bit value: one lookup per half of a group.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t v = 0; v < pairs.size(); ++v) pairs[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return pairs;
}();

constexpr std::uint32_t kBad = 0xff000000;

// The value of each character already shifted to its place in a group, or
// kBad for anything outside the alphabet: a group is one OR of four lookups.
constexpr std::array<std::uint32_t, 256> shiftedValues(int shift) {
  std::array<std::uint32_t, 256> table{};
  table.fill(kBad);
  for (std::uint32_t v = 0; v < 64; ++v) {
    table[static_cast<unsigned char>(kAlphabet[v])] = v << shift;
  }
  return table;
}
constexpr auto kValue18 = shiftedValues(18);
constexpr auto kValue12 = shiftedValues(12);
constexpr auto kValue6 = shiftedValues(6);
constexpr auto kValue0 = shiftedValues(0);

std::uint32_t groupBits(const char* in, std::size_t letters) {
  const auto at = [in](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  std::uint32_t bits = kValue18[at(0)] | kValue12[at(1)];
  if (letters > 2) bits |= kValue6[at(2)];
  if (letters > 3) bits |= kValue0[at(3)];
  return bits;
}

// Read before it is set (a call from another source's start-up code), it
// is false: the table loops, which give the same result.
const bool kUseAvx2 = kernels::avx2Available();

}  // namespace

namespace kernels {

std::size_t encodeScalar(const unsigned char* in, std::size_t length, char* out) {
  const std::size_t whole = length / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, out += 4) {
    const std::uint32_t bits = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(out, kPairs[bits >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[bits & 0xfff].data(), 2);
  }
  return whole;
}

std::size_t decodeScalar(const char* in, std::size_t length, unsigned char* out) {
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4, out += 3) {
    const std::uint32_t bits = groupBits(in + i, 4);
    if ((bits & kBad) != 0) break;
    out[0] = static_cast<unsigned char>(bits >> 16);
    out[1] = static_cast<unsigned char>(bits >> 8);
    out[2] = static_cast<unsigned char>(bits);
  }
  return i;
}

}  // namespace kernels

void encode(const unsigned char* in, std::size_t length, char* out) {
  std::size_t done = kUseAvx2 ? kernels::encodeAvx2(in, length, out) : 0;
  done += kernels::encodeScalar(in + done, length - done, out + done / 3 * 4);
  out += done / 3 * 4;
  const std::size_t left = length - done;
  if (left == 0) return;
  const std::uint32_t bits = std::uint32_t{in[done]} << 16 | (left == 2 ? in[done + 1] << 8 : 0);
  std::memcpy(out, kPairs[bits >> 12].data(), 2);
  out[2] = left == 2 ? kPairs[bits & 0xfff][0] : '=';
  out[3] = '=';
}

std::optional<std::size_t> decode(std::string_view text, unsigned char* out) {
  const std::size_t length = text.size();
  if (length == 0 || length % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
  // The groups before the last one when it is padded.
  const std::size_t whole = padding == 0 ? length : length - 4;

  std::size_t done = kUseAvx2 ? kernels::decodeAvx2(text.data(), whole, out, decodedCapacity(length)) : 0;
  done += kernels::decodeScalar(text.data() + done, whole - done, out + done / 4 * 3);
  if (done != whole) return std::nullopt;
  if (padding == 0) return whole / 4 * 3;

  const std::uint32_t bits = groupBits(text.data() + whole, 4 - padding);
  if ((bits & kBad) != 0) return std::nullopt;
  out += whole / 4 * 3;
  out[0] = static_cast<unsigned char>(bits >> 16);
  if (padding == 1) out[1] = static_cast<unsigned char>(bits >> 8);
  return whole / 4 * 3 + 3 - padding;
}

}  // namespace vodbridge::text::base64
