// SPDX-License-Identifier: MIT
#include "cipher/key_id.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "cipher/cipher.h"
#include "process/lifetime.h"

namespace vodbridge::cipher {
namespace {

std::string computeKeyId() {
  // The digest is taken over the Base64 characters, not over the raw cipher bytes.
  const std::string cipher = encrypt(kKeyIdProbe);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(cipher.data(), cipher.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 8; ++i) {
    // High half first: byte 0x3f gives "3f".
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0xf];
  }
  return id;
}

}  // namespace

std::string keyId() {
  // Initialised once even when threads race here; if computeKeyId() throws, the next call tries
  // again.
  static process::Lifetime<const std::string> id(computeKeyId());
  return *id;
}

}  // namespace vodbridge::cipher
