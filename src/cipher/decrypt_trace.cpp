// SPDX-License-Identifier: MIT
#include "cipher/decrypt_trace.h"

#include "cipher/key_id.h"
#include "trace/trace.h"

namespace vodbridge {

void traceDecryptFailure(std::string_view call, std::string_view ciphertext) noexcept {
  trace::Line line("decrypt_failed");
  try {
    line.add("call", call)
        .add("cause", "not cipher text of this build")
        .add("key_id", keyId())
        .add("cipher_chars", ciphertext.size());
  } catch (...) {
    // out of memory: the line so far
  }
  line.write();
}

}  // namespace vodbridge
