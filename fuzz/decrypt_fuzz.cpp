// SPDX-License-Identifier: MIT
// Decryption of arbitrary text never fails other than by an empty reply, and
// any text without NUL comes back from encrypt then decrypt unchanged.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cipher/cipher.h"
#include "fuzz_check.h"
#include "vodbridge.h"

namespace {

using vodbridge::fuzz::require;

std::string takeReply(char* reply) {
  std::string text = reply;
  free_ptr(reply);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Every byte, NULs included, through the internal entry point.
  (void)vodbridge::cipher::decrypt(bytes);

  // As a C host passes it: up to the first NUL.
  std::string text(bytes.substr(0, bytes.find('\0')));
  const std::string plain = takeReply(core_decrypt(text.data()));
  require(plain.size() <= text.size(), "decrypted text is shorter than its cipher text");

  std::string cipher = takeReply(core_encrypt(text.data()));
  require(cipher.size() == 4 * ((16 * (text.size() / 16 + 1) + 2) / 3),
          "cipher text has the length stated for its text");
  require(takeReply(core_decrypt(cipher.data())) == text, "decrypt(encrypt(text)) == text");
  return 0;
}
