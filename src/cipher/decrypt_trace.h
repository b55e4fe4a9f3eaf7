// SPDX-License-Identifier: MIT
#pragma once
// The trace line of a call whose argument is not cipher text of this build,
// or decrypts to bytes that no address is made of.

#include <string_view>

namespace vodbridge::cipher {

// Writes a decrypt_failed line naming `call`, this build's key id and the
// argument's length, never the text. To be called only when
// trace::enabled().
void traceDecryptFailure(std::string_view call, std::string_view ciphertext) noexcept;

// For a call whose fetch failed: the same line when `ciphertext` is not
// cipher text of this build, or when the address it decrypted to,
// `decrypted`, is not text (not UTF-8, or holding a control character), as
// cipher text of another passphrase gives when it passes the padding check
// (about once in 16). Otherwise nothing. To be called only when
// trace::enabled().
void traceUndecryptedAddress(std::string_view call, std::string_view ciphertext, std::string_view decrypted) noexcept;

}  // namespace vodbridge::cipher
