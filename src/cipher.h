#pragma once

#include <string>
#include <string_view>

namespace vodbridge {

// AES-256-CBC with PKCS#7 padding, an all-zero vector and the built-in key,
// encoded as Base64 (standard alphabet, '=' padding, no line breaks).
// Deterministic: the same text always gives the same cipher text.
std::string encrypt(std::string_view plaintext);

// The inverse of encrypt(). Returns the empty string for anything that is not
// such cipher text: Base64 that is malformed (CR and LF are skipped anywhere,
// padding is required, nothing else may follow it), a decoded length of zero
// or not a multiple of 16, or a last decrypted byte outside 1..16.
// The result bytes are returned as decrypted, with no text check.
std::string decrypt(std::string_view ciphertext);

}  // namespace vodbridge
