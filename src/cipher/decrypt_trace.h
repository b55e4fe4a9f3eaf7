// SPDX-License-Identifier: MIT
#pragma once
// The trace line of a call whose argument is not cipher text of this build.

#include <string_view>

namespace vodbridge {

// Writes a decrypt_failed line naming `call`, this build's key id and the
// argument's length, never the text. To be called only when
// trace::enabled().
void traceDecryptFailure(std::string_view call, std::string_view ciphertext) noexcept;

}  // namespace vodbridge
