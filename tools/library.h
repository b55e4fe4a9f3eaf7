// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace cli {

// The file of the library this process loaded, as the loader found it.
std::string libraryPath();

// The key id of the loaded library, computed through its exports as any host
// can: the first 8 bytes, as 16 lowercase hex digits, of the SHA-256 of the
// cipher text of VODBRIDGE_KEY_ID_PROBE.
std::string libraryKeyId();

}  // namespace cli
