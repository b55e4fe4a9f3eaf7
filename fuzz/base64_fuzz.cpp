// SPDX-License-Identifier: MIT
// The Base64 codec and the cipher against references on OpenSSL alone: its
// block codec with the strict checks it lacks (the cipher's first reading of
// its input) and a fresh cipher context per call. Every text is accepted or
// refused alike and decodes and decrypts to the same bytes; every text
// encrypts to the same cipher text; the table and AVX2 loops agree.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cipher/cipher.h"
#include "cipher/key.h"
#include "fuzz_check.h"
#include "text/base64.h"
#include "text/base64_kernels.h"

namespace {

using vodbridge::fuzz::require;
namespace b64 = vodbridge::text::base64;

// The padding character '=' is not a letter here, so a text whose data would begin or end with one
// is refused by the callers' checks.
bool isLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Strict Base64 on EVP_DecodeBlock: it trims white space at both ends and
// reads '=' anywhere as zero bits, so those are checked first.
std::optional<std::string> referenceDecode(std::string_view text) {
  const std::size_t length = text.size();
  // Empty text is refused, not decoded to nothing. The length test also guarantees at least four
  // characters, which the read of text[length - 2] below relies on.
  if (length == 0 || length % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
  const std::size_t dataEnd = length - padding;
  // For "A===" padding is 2 and dataEnd is 2, so the last data character is '=' and the text is
  // refused. The memchr covers a '=' further inside, as in "A=AA".
  if (!isLetter(static_cast<unsigned char>(text[0])) ||
      !isLetter(static_cast<unsigned char>(text[dataEnd - 1])) ||
      std::memchr(text.data(), '=', dataEnd) != nullptr) {
    return std::nullopt;
  }
  std::string out(length / 4 * 3, '\0');
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(length)) < 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes,
  // so those are cut off here: "QQ==" fills 3 bytes and keeps 1.
  out.resize(out.size() - padding);
  return out;
}

// Line breaks dropped, strict Base64, then AES-256-CBC on a context of its own.
std::string referenceDecrypt(std::string_view ciphertext) {
  std::string kept;
  for (char c : ciphertext) {
    if (c != '\r' && c != '\n') kept.push_back(c);
  }
  std::optional<std::string> bytes = referenceDecode(kept);
  if (!bytes || bytes->empty() || bytes->size() % 16 != 0) return {};
  const unsigned char zeroIv[16] = {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  auto* data = reinterpret_cast<unsigned char*>(bytes->data());
  int written = 0;
  // Padding is switched off so that EVP_DecryptUpdate hands out the last block too instead of
  // holding it back. No final call is needed, and the bytes are decrypted in place.
  require(EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), vodbridge::cipher::kCipherKey, zeroIv,
                              nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_DecryptUpdate(ctx.get(), data, &written, data,
                                static_cast<int>(bytes->size())) == 1,
          "the reference cipher runs");
  // The last byte gives the number of bytes to drop. In a 16-byte block, 16 leaves an empty text
  // and 5 leaves 11 bytes; 0 or 17 gives the empty result.
  const unsigned char padLen = data[bytes->size() - 1];
  if (padLen < 1 || padLen > 16) return {};
  bytes->resize(bytes->size() - padLen);
  return *bytes;
}

// PKCS#7 padding, AES-256-CBC on a context of its own, EVP_EncodeBlock.
std::string referenceEncrypt(std::string_view text) {
  const unsigned char zeroIv[16] = {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // Padding adds 1 to 16 bytes, so 16 spare bytes always suffice: 5 bytes become 16, and 16 become
  // 32.
  std::string raw(text.size() + 16, '\0');
  int written = 0, last = 0;
  require(EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_cbc(), vodbridge::cipher::kCipherKey, zeroIv,
                              nullptr) == 1 &&
              EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(raw.data()), &written,
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(raw.data()) + written,
                                  &last) == 1,
          "the reference cipher runs");
  const int length = written + last;
  // EVP_EncodeBlock ends its output with a NUL, which needs the extra byte and is popped
  // afterwards: 16 raw bytes give 24 characters plus the NUL.
  std::string out(b64::encodedLength(static_cast<std::size_t>(length)) + 1, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(raw.data()), length);
  out.pop_back();
  return out;
}

// Brings the codec under test into the shape of referenceDecode, so that the two optionals compare
// directly, refusals included.
std::optional<std::string> decode(std::string_view text) {
  std::string out(b64::decodedCapacity(text.size()), '\0');
  const auto length = b64::decode(text, reinterpret_cast<unsigned char*>(out.data()));
  if (!length) return std::nullopt;
  out.resize(*length);
  return out;
}

// The same input serves twice, first as Base64 text to decode and then as raw bytes to encode. On
// a machine without AVX2 nothing is compared.
void checkLoopsAgree(std::string_view text) {
  namespace kernels = vodbridge::text::base64::kernels;
  if (!kernels::avx2Available()) return;
  std::string scalar(text.size() / 4 * 3, '\0'), vector(text.size() / 4 * 3, '\0');
  const std::size_t vectorTaken =
      kernels::decodeAvx2(text.data(), text.size(), reinterpret_cast<unsigned char*>(vector.data()),
                          vector.size());
  const std::size_t scalarTaken = kernels::decodeScalar(
      text.data(), text.size(), reinterpret_cast<unsigned char*>(scalar.data()));
  // Both loops return the characters they consumed. The scalar one may go further, so only the
  // shared prefix is compared: 32 characters taken mean 24 bytes.
  require(vectorTaken % 32 == 0 && vectorTaken <= scalarTaken, "the AVX2 loop stops no later");
  require(scalar.compare(0, vectorTaken / 4 * 3, vector, 0, vectorTaken / 4 * 3) == 0,
          "both loops decode alike");

  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string scalarText(text.size() / 3 * 4, '\0'), vectorText(text.size() / 3 * 4, '\0');
  // The AVX2 loop reports how many input bytes it encoded, and the scalar loop is then given
  // exactly that many.
  const std::size_t encoded = kernels::encodeAvx2(bytes, text.size(), vectorText.data());
  kernels::encodeScalar(bytes, encoded, scalarText.data());
  require(scalarText.compare(0, encoded / 3 * 4, vectorText, 0, encoded / 3 * 4) == 0,
          "both loops encode alike");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  require(decode(text) == referenceDecode(text), "decoding matches the strict reference");
  require(vodbridge::cipher::decrypt(text) == referenceDecrypt(text), "decryption matches the reference");
  require(vodbridge::cipher::encrypt(text) == referenceEncrypt(text), "encryption matches the reference");
  checkLoopsAgree(text);

  std::string encoded(b64::encodedLength(size), '\0');
  b64::encode(data, size, encoded.data());
  std::string expected(b64::encodedLength(size) + 1, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data, static_cast<int>(size));
  expected.pop_back();
  require(encoded == expected, "encoding matches OpenSSL's");
  // Empty input is exempt because it encodes to empty text, which strict decoding refuses.
  require(size == 0 || decode(encoded) == std::string(text), "decode(encode(bytes)) == bytes");
  return 0;
}
