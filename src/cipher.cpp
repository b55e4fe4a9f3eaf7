/*
 * Turns text into Base64 of AES-CBC cipher text and back. encrypt pads, enciphers and encodes
 * slice by slice through one AesCbcPass, whose chaining carries on from slice to slice, so they
 * must go in order. decrypt undoes the stages in reverse within one buffer, shrinking it to the
 * decoded length and then by the padding. Both report failure as an empty string, which decrypt
 * also returns for a block of padding alone.
 */
#include "cipher.h"

#include <algorithm>
#include <cstring>

#include "aes_cbc.h"
#include "base64.h"

namespace vodbridge {
namespace {

constexpr std::size_t kBlock = 16;

std::string withoutLineBreaks(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') kept.push_back(c);
  }
  return kept;
}

unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::string encrypt(std::string_view plaintext) {
  AesCbcPass pass(AesCbcPass::Direction::encrypt);
  if (!pass.ready()) return {};
  // Adds 1 to 16 bytes: 5 bytes become 16 with padLen 11, and 16 become 32 with padLen 16. The
  // last byte is thus a pad length that decrypt can read.
  const std::size_t padded = plaintext.size() / kBlock * kBlock + kBlock;
  const auto padLen = static_cast<unsigned char>(padded - plaintext.size());

  // The padded text goes through the cipher and the encoder one small slice
  // at a time, so the encrypted bytes never need a buffer of their own.
  constexpr std::size_t kSlice = 64 * 48;  // whole blocks and whole Base64 groups
  unsigned char slice[kSlice];
  std::string text(base64::encodedLength(padded), '\0');
  char* out = text.data();
  for (std::size_t offset = 0; offset < padded; offset += kSlice) {
    const std::size_t length = std::min(kSlice, padded - offset);
    // The plaintext left for this slice. After a text of exactly 3072 bytes it is 0 in the second
    // slice, which then holds 16 bytes of padding alone.
    const std::size_t textBytes =
        offset < plaintext.size() ? std::min(length, plaintext.size() - offset) : 0;
    if (textBytes > 0) std::memcpy(slice, plaintext.data() + offset, textBytes);
    std::memset(slice + textBytes, padLen, length - textBytes);
    if (!pass.run(slice, length, slice)) return {};
    base64::encode(slice, length, out);
    out += base64::encodedLength(length);
  }
  return text;
}

std::string decrypt(std::string_view ciphertext) {
  if (ciphertext.empty()) return {};  // and data() may be null, which memchr must not get
  std::string stripped;
  if (std::memchr(ciphertext.data(), '\n', ciphertext.size()) != nullptr ||
      std::memchr(ciphertext.data(), '\r', ciphertext.size()) != nullptr) {
    stripped = withoutLineBreaks(ciphertext);
    ciphertext = stripped;
  }
  std::string bytes(base64::decodedCapacity(ciphertext.size()), '\0');
  const std::optional<std::size_t> decoded = base64::decode(ciphertext, bytesOf(bytes));
  if (!decoded || *decoded == 0 || *decoded % kBlock != 0) return {};
  bytes.resize(*decoded);

  AesCbcPass pass(AesCbcPass::Direction::decrypt);
  if (!pass.run(bytesOf(bytes), bytes.size(), bytesOf(bytes))) return {};
  // A decoded length of 0 was refused above, so there is a last byte to read.
  const unsigned char padLen = bytesOf(bytes)[bytes.size() - 1];
  if (padLen < 1 || padLen > kBlock) return {};
  bytes.resize(bytes.size() - padLen);
  return bytes;
}

}  // namespace vodbridge
