// SPDX-License-Identifier: MIT
#include "cipher/decrypt_trace.h"

#include <algorithm>

#include "cipher/cipher.h"
#include "cipher/key_id.h"
#include "text/ascii.h"
#include "text/utf8_valid.h"
#include "trace/trace.h"

namespace vodbridge::cipher {
namespace {

// Exceptions from building the line stop here, as this function is noexcept; write() runs either
// way, so a shortened line still comes out.
void traceFailure(std::string_view call, std::string_view cause, std::string_view ciphertext) noexcept {
  trace::Line line("decrypt_failed");
  try {
    line.add("call", call)
        .add("cause", cause)
        .add("key_id", keyId())
        .add("cipher_chars", ciphertext.size());
  } catch (...) {
    // out of memory: the line so far
  }
  line.write();
}

// Control characters are valid UTF-8, so they need a test of their own.
bool isText(std::string_view bytes) {
  return text::isValidUtf8(bytes) && std::none_of(bytes.begin(), bytes.end(), text::isControl);
}

}  // namespace

void traceDecryptFailure(std::string_view call, std::string_view ciphertext) noexcept {
  traceFailure(call, "not cipher text of this build", ciphertext);
}

void traceUndecryptedAddress(std::string_view call, std::string_view ciphertext, std::string_view decrypted) noexcept {
  // This decrypts a second time: an empty `decrypted` alone cannot tell refused input from cipher
  // text of an empty string.
  if (!isCipherText(ciphertext)) {
    traceDecryptFailure(call, ciphertext);
  } else if (!isText(decrypted)) {
    traceFailure(call, "decrypts to bytes that are not an address", ciphertext);
  }
}

}  // namespace vodbridge::cipher
