// SPDX-License-Identifier: MIT
// The Base64 codec against OpenSSL's block codec, each loop (table and AVX2)
// on its own, and the strict reading rules.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "text/base64.h"
#include "text/base64_kernels.h"

namespace {

namespace b64 = vodbridge::text::base64;
namespace kernels = vodbridge::text::base64::kernels;

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<unsigned char> randomBytes(std::size_t size, std::mt19937& random) {
  std::vector<unsigned char> bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

std::string opensslEncode(const std::vector<unsigned char>& bytes) {
  std::string out(b64::encodedLength(bytes.size()) + 1, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                  static_cast<int>(bytes.size()));
  out.pop_back();
  return out;
}

std::string encode(const std::vector<unsigned char>& bytes) {
  std::string out(b64::encodedLength(bytes.size()), '\0');
  b64::encode(bytes.data(), bytes.size(), out.data());
  return out;
}

std::optional<std::vector<unsigned char>> decode(const std::string& text) {
  std::vector<unsigned char> out(b64::decodedCapacity(text.size()));
  const std::optional<std::size_t> length = b64::decode(text, out.data());
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

TEST(Base64, EncodesAsOpensslAtEveryLength) {
  std::mt19937 random(7);
  for (std::size_t size = 0; size <= 300; ++size) {
    const auto bytes = randomBytes(size, random);
    const std::string text = encode(bytes);
    ASSERT_EQ(text, opensslEncode(bytes)) << size << " bytes";
    if (size > 0) {  // "" is no Base64
      ASSERT_EQ(decode(text), bytes) << size << " bytes";
    }
  }
}

// Each loop alone, over every byte value at every position of a block, so
// that the AVX2 translation tables are checked value by value.
TEST(Base64, LoopsAgreeOnEveryByteValue) {
  if (!kernels::avx2Available()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 random(11);
  for (int value = 0; value < 256; ++value) {
    for (std::size_t position = 0; position < 24; ++position) {
      auto bytes = randomBytes(28, random);
      bytes[position] = static_cast<unsigned char>(value);
      std::string scalar(32, '\0'), vector(32, '\0');
      ASSERT_EQ(kernels::encodeScalar(bytes.data(), 24, scalar.data()), 24u);
      ASSERT_EQ(kernels::encodeAvx2(bytes.data(), 28, vector.data()), 24u);
      ASSERT_EQ(vector, scalar) << "byte " << value << " at " << position;
    }
  }
  for (int c = 0; c < 256; ++c) {
    for (std::size_t position = 0; position < 32; ++position) {
      std::string text(32, 'A');
      for (std::size_t i = 0; i < text.size(); ++i) text[i] = kAlphabet[(i * 7 + c) % 64];
      text[position] = static_cast<char>(c);
      const bool letter = kAlphabet.find(static_cast<char>(c)) != std::string::npos;
      unsigned char scalar[32] = {}, vector[32] = {};
      const std::size_t scalarTaken = kernels::decodeScalar(text.data(), 32, scalar);
      const std::size_t vectorTaken = kernels::decodeAvx2(text.data(), 32, vector, 32);
      ASSERT_EQ(scalarTaken, letter ? 32u : position / 4 * 4) << "char " << c << " at " << position;
      ASSERT_EQ(vectorTaken, letter ? 32u : 0u) << "char " << c << " at " << position;
      if (letter) {
        ASSERT_EQ(std::memcmp(scalar, vector, 24), 0) << "char " << c << " at " << position;
      }
    }
  }
}

TEST(Base64, VectorDecodingStaysInsideTheRoomGiven) {
  if (!kernels::avx2Available()) GTEST_SKIP() << "no AVX2 on this processor";
  const std::string text(64, 'Q');
  std::vector<unsigned char> out(48 + 8, 0xee);
  // 48 bytes of room: the second block's store would pass it, so it stops.
  EXPECT_EQ(kernels::decodeAvx2(text.data(), 64, out.data(), 48), 32u);
  EXPECT_EQ(out[48], 0xee);
  EXPECT_EQ(kernels::decodeAvx2(text.data(), 64, out.data(), 56), 64u);
}

TEST(Base64, ReadsStrictly) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } table[] = {
      {"", std::nullopt},
      {"aGVsbG8=", "hello"},
      {"aGVsbA==", "hell"},
      {"aGVs", "hel"},
      {"aGVsbA=", std::nullopt},        // not whole groups
      {"aGVsbA", std::nullopt},         // padding missing
      {"aGVsb===", std::nullopt},       // three '='
      {"aGV=bA==", std::nullopt},       // '=' inside
      {"aGVsbA==aGVs", std::nullopt},   // data after the padding
      {"====", std::nullopt},
      {"=AAA", std::nullopt},
      {"aGVs bA=", std::nullopt},       // space
      {" aGVsbA=", std::nullopt},
      {"aGVsbA\n=", std::nullopt},      // line breaks are the caller's to drop
      {"aGVs-_==", std::nullopt},       // URL-safe alphabet
      {"aGVsbB==", "hell"},             // spare low bits ignored
      {"aGVsbG9=", "hello"},
  };
  for (const auto& row : table) {
    const auto got = decode(row.text);
    if (!row.bytes) {
      EXPECT_FALSE(got) << row.text;
    } else {
      ASSERT_TRUE(got) << row.text;
      EXPECT_EQ(std::string(got->begin(), got->end()), *row.bytes) << row.text;
    }
  }
}

// A bad character anywhere in a long text fails it, whichever loop meets it.
TEST(Base64, RejectsABadCharacterAtAnyPosition) {
  std::mt19937 random(3);
  const std::string good = encode(randomBytes(300, random));  // 400 characters, no padding
  for (const char bad : {'=', ' ', '\n', '-', '\x80', '\0'}) {
    for (std::size_t position = 0; position < good.size(); ++position) {
      std::string text = good;
      text[position] = bad;
      const bool paddingAtEnd = bad == '=' && position == text.size() - 1;
      EXPECT_EQ(decode(text).has_value(), paddingAtEnd) << int(bad) << " at " << position;
    }
  }
}

}  // namespace
