// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace vodbridge::cipher {

inline constexpr std::size_t kCipherKeySize = 32;

// SHA-256 of the build's passphrase; defined by a source the build generates.
extern const unsigned char kCipherKey[kCipherKeySize];

}  // namespace vodbridge::cipher
