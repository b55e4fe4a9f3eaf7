// SPDX-License-Identifier: MIT
#include "library.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <filesystem>

#include "vodbridge.hpp"

namespace cli {

// Identifies the loaded library in two ways: by its file, asking the dynamic linker which object
// holds core_encrypt, and by its key, hashing the cipher text of a fixed probe. If the lookup or
// the hash fails, the result is "unknown".
std::string libraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&core_encrypt), &info) == 0 || info.dli_fname == nullptr) {
    return "unknown";
  }
  std::error_code error;
  const auto path = std::filesystem::absolute(info.dli_fname, error);
  // Falls back to the linker's own path if no absolute one can be formed.
  return error ? std::string(info.dli_fname) : path.lexically_normal().string();
}

std::string libraryKeyId() {
  const std::string cipher = vodbridge::encrypt(VODBRIDGE_KEY_ID_PROBE);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(cipher.data(), cipher.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return "unknown";
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // The first 8 of the 32 digest bytes give 16 hex digits.
  for (int i = 0; i < 8; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0xf];
  }
  return id;
}

}  // namespace cli
