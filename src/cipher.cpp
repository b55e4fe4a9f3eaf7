#include "cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "key.h"

namespace vodbridge {
namespace {

constexpr std::size_t kBlock = 16;
constexpr unsigned char kZeroIv[kBlock] = {};

// Fetched once: the implicit fetch behind EVP_aes_256_cbc() costs a lookup on
// every init. Never freed, so no OpenSSL work runs at exit or unload.
const EVP_CIPHER* aes256cbc() {
  static const EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// A context keyed for one direction, with OpenSSL's padding off: we pad, and
// on decryption look at the last byte only.
CipherCtx keyedContext(bool encrypting) {
  const EVP_CIPHER* cipher = aes256cbc();
  if (cipher == nullptr) return nullptr;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, kCipherKey, kZeroIv, encrypting ? 1 : 0,
                                 nullptr) != 1) {
    return nullptr;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

// Runs whole blocks through the context; `in` may equal `out`.
bool cipherBlocks(EVP_CIPHER_CTX* ctx, const unsigned char* in, std::size_t length,
                  unsigned char* out) {
  // EVP takes int lengths: feed very large inputs in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  while (length > 0) {
    const std::size_t chunk = std::min(length, kSlice);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(chunk)) != 1 ||
        static_cast<std::size_t>(written) != chunk) {
      return false;
    }
    in += chunk;
    out += chunk;
    length -= chunk;
  }
  return true;
}

bool isBase64Letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

std::string withoutLineBreaks(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') kept.push_back(c);
  }
  return kept;
}

// Strict Base64: the checks OpenSSL's block decoder lacks (it trims white
// space at both ends and reads '=' anywhere as zero bits), then its decoder.
// `text` holds no CR or LF. Returns false on malformed input.
bool decodeBase64(std::string_view text, std::string& out) {
  const std::size_t length = text.size();
  if (length == 0 || length % 4 != 0) return false;
  std::size_t padding = 0;
  if (text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
  const std::size_t dataEnd = length - padding;
  if (!isBase64Letter(static_cast<unsigned char>(text[0])) ||
      !isBase64Letter(static_cast<unsigned char>(text[dataEnd - 1])) ||
      std::memchr(text.data(), '=', dataEnd) != nullptr) {
    return false;
  }
  out.resize(length / 4 * 3);
  // EVP_DecodeBlock rejects every other byte outside the alphabet.
  constexpr std::size_t kSlice = std::size_t{1} << 30;  // multiple of 4; int lengths
  std::size_t done = 0;
  while (done < length) {
    const std::size_t chunk = std::min(length - done, kSlice);
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()) + done / 4 * 3,
                                        reinterpret_cast<const unsigned char*>(text.data()) + done,
                                        static_cast<int>(chunk));
    if (decoded < 0) return false;
    done += chunk;
  }
  out.resize(out.size() - padding);
  return true;
}

}  // namespace

std::string encrypt(std::string_view plaintext) {
  CipherCtx ctx = keyedContext(true);
  if (!ctx) return {};
  const std::size_t padded = plaintext.size() / kBlock * kBlock + kBlock;
  const auto padLen = static_cast<unsigned char>(padded - plaintext.size());

  // The padded text goes through the cipher and the encoder one small slice
  // at a time, so the encrypted bytes never need a buffer of their own.
  constexpr std::size_t kSlice = 64 * 48;  // whole blocks and whole Base64 groups
  unsigned char slice[kSlice];
  std::string base64((padded + 2) / 3 * 4 + 1, '\0');  // + the NUL EVP writes
  auto* out = reinterpret_cast<unsigned char*>(base64.data());
  for (std::size_t offset = 0; offset < padded; offset += kSlice) {
    const std::size_t length = std::min(kSlice, padded - offset);
    const std::size_t textBytes =
        offset < plaintext.size() ? std::min(length, plaintext.size() - offset) : 0;
    if (textBytes > 0) std::memcpy(slice, plaintext.data() + offset, textBytes);
    std::memset(slice + textBytes, padLen, length - textBytes);
    if (!cipherBlocks(ctx.get(), slice, length, slice)) return {};
    out += EVP_EncodeBlock(out, slice, static_cast<int>(length));
  }
  base64.pop_back();
  return base64;
}

std::string decrypt(std::string_view ciphertext) {
  if (ciphertext.empty()) return {};  // and data() may be null, which memchr must not get
  std::string stripped;
  if (std::memchr(ciphertext.data(), '\n', ciphertext.size()) != nullptr ||
      std::memchr(ciphertext.data(), '\r', ciphertext.size()) != nullptr) {
    stripped = withoutLineBreaks(ciphertext);
    ciphertext = stripped;
  }
  std::string bytes;
  if (!decodeBase64(ciphertext, bytes)) return {};
  if (bytes.empty() || bytes.size() % kBlock != 0) return {};

  CipherCtx ctx = keyedContext(false);
  if (!ctx) return {};
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  if (!cipherBlocks(ctx.get(), data, bytes.size(), data)) return {};

  const unsigned char padLen = data[bytes.size() - 1];
  if (padLen < 1 || padLen > kBlock) return {};
  bytes.resize(bytes.size() - padLen);
  return bytes;
}

}  // namespace vodbridge
