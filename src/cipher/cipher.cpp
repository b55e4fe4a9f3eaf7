// SPDX-License-Identifier: MIT
#include "cipher/cipher.h"

#include <cstring>
#include <optional>

#include "cipher/aes_cbc.h"
#include "text/base64.h"

namespace vodbridge::cipher {
namespace {

constexpr std::size_t kBlock = 16;

std::size_t paddedLength(std::size_t textBytes) { return textBytes / kBlock * kBlock + kBlock; }

std::string withoutLineBreaks(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') kept.push_back(c);
  }
  return kept;
}

// The length of the decrypted text, or nullopt for anything that is not
// cipher text.
std::optional<std::size_t> decryptInto(std::string_view ciphertext, char* out) {
  if (ciphertext.empty()) return std::nullopt;  // and data() may be null, which memchr must not get
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  // The decoder refuses CR and LF, so text that decodes has none: only text
  // that does not is looked at again without them.
  std::optional<std::size_t> length = text::base64::decode(ciphertext, bytes);
  if (!length && (std::memchr(ciphertext.data(), '\n', ciphertext.size()) != nullptr ||
                  std::memchr(ciphertext.data(), '\r', ciphertext.size()) != nullptr)) {
    length = text::base64::decode(withoutLineBreaks(ciphertext), bytes);
  }
  if (!length || *length == 0 || *length % kBlock != 0) return std::nullopt;

  AesCbcPass pass(AesCbcPass::Direction::decrypt);
  if (!pass.run(bytes, *length, bytes)) return std::nullopt;
  const unsigned char padLen = bytes[*length - 1];
  if (padLen < 1 || padLen > kBlock) return std::nullopt;
  return *length - padLen;
}

}  // namespace

std::size_t cipherTextLength(std::size_t textBytes) {
  return text::base64::encodedLength(paddedLength(textBytes));
}

bool encryptTo(std::string_view plaintext, char* out) {
  AesCbcPass pass(AesCbcPass::Direction::encrypt);
  if (!pass.ready()) return false;
  const auto* text = reinterpret_cast<const unsigned char*>(plaintext.data());
  const std::size_t wholeBytes = plaintext.size() / kBlock * kBlock;

  // Whole blocks go from the text through the cipher into a small slice and
  // on to the encoder, so the encrypted bytes never need a buffer of their
  // own. The last slice is the text's remaining blocks copied in, then the
  // final block (the text's tail and the padding): one cipher call.
  constexpr std::size_t kSlice = 64 * 48;  // whole blocks and whole Base64 groups
  unsigned char slice[kSlice + kBlock];
  std::size_t offset = 0;
  for (; wholeBytes - offset > kSlice; offset += kSlice) {
    if (!pass.run(text + offset, kSlice, slice)) return false;
    text::base64::encode(slice, kSlice, out);
    out += text::base64::encodedLength(kSlice);
  }
  const std::size_t rest = wholeBytes - offset;
  // Block by block: a fixed-size copy each, which stays a pair of moves.
  for (std::size_t i = 0; i < rest; i += kBlock) std::memcpy(slice + i, text + offset + i, kBlock);
  unsigned char* last = slice + rest;
  const std::size_t tail = plaintext.size() - wholeBytes;
  std::memset(last, static_cast<int>(kBlock - tail), kBlock);
  for (std::size_t i = 0; i < tail; ++i) last[i] = text[wholeBytes + i];
  if (!pass.run(slice, rest + kBlock, slice)) return false;
  text::base64::encode(slice, rest + kBlock, out);
  return true;
}

std::size_t decryptedRoom(std::size_t cipherChars) { return text::base64::decodedCapacity(cipherChars); }

std::size_t decryptTo(std::string_view ciphertext, char* out) { return decryptInto(ciphertext, out).value_or(0); }

bool isCipherText(std::string_view ciphertext) {
  std::string bytes(decryptedRoom(ciphertext.size()), '\0');
  return decryptInto(ciphertext, bytes.data()).has_value();
}

std::string encrypt(std::string_view plaintext) {
  std::string text(cipherTextLength(plaintext.size()), '\0');
  if (!encryptTo(plaintext, text.data())) return {};
  return text;
}

std::string decrypt(std::string_view ciphertext) {
  std::string bytes(decryptedRoom(ciphertext.size()), '\0');
  bytes.resize(decryptTo(ciphertext, bytes.data()));
  return bytes;
}

}  // namespace vodbridge::cipher
