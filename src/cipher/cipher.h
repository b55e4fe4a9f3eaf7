// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vodbridge::cipher {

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

// Whether decrypt() takes `ciphertext` as cipher text of this build (an empty
// result included).
bool isCipherText(std::string_view ciphertext);

// The same two, writing straight into a buffer of the caller's.

// The length of the cipher text of a text of `textBytes` bytes.
std::size_t cipherTextLength(std::size_t textBytes);

// Writes encrypt(plaintext) to `out`, which has room for
// cipherTextLength(plaintext.size()) characters. False, with `out` holding
// nothing of use, when the cipher cannot be set up.
bool encryptTo(std::string_view plaintext, char* out);

// The room decryptTo() needs for a cipher text of `cipherChars` characters.
std::size_t decryptedRoom(std::size_t cipherChars);

// Writes decrypt(ciphertext) to `out`, which has room for
// decryptedRoom(ciphertext.size()) bytes, and returns its length: 0 for
// anything that is not cipher text.
std::size_t decryptTo(std::string_view ciphertext, char* out);

}  // namespace vodbridge::cipher
