// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "vodbridge.h"

namespace vodbridge::cipher {

// The text whose cipher text the key id is taken from. Published in the
// public header: anyone can compute a build's key id from its exports.
inline constexpr std::string_view kKeyIdProbe = VODBRIDGE_KEY_ID_PROBE;

// This build's key id: a fingerprint that tells two builds' passphrases apart
// and reveals nothing that encrypt() does not already give away. It is the
// first 8 bytes, as 16 lowercase hex digits, of the SHA-256 of the cipher text
// of kKeyIdProbe (the Base64 text as encrypt() returns it). The same for the
// whole process; computed on first use.
std::string keyId();

}  // namespace vodbridge::cipher
