// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

#include <openssl/types.h>

namespace vodbridge::cipher {

// One pass of AES-256-CBC under the built-in key, from the all-zero vector,
// over whole 16-byte blocks. Cheap to make: it borrows a context of this
// thread that was keyed once, resetting only its vector, so nothing of an
// earlier pass reaches this one; no lock is taken. When that context is busy
// (another pass of the same direction is alive on this thread), gone (the
// thread's own objects are being destroyed) or cannot be made, the pass makes
// one of its own. Not copyable; use on the thread that made it.
class AesCbcPass {
 public:
  enum class Direction { encrypt, decrypt };

  explicit AesCbcPass(Direction direction);
  ~AesCbcPass();
  AesCbcPass(const AesCbcPass&) = delete;
  AesCbcPass& operator=(const AesCbcPass&) = delete;

  // False when the cipher could not be set up; run() then fails.
  bool ready() const { return context_ != nullptr; }

  // Continues the pass over `length` bytes (a multiple of 16) from `in` to
  // `out`, which may be the same. False on failure.
  bool run(const unsigned char* in, std::size_t length, unsigned char* out);

 private:
  EVP_CIPHER_CTX* context_ = nullptr;
  bool* borrowed_ = nullptr;  // the thread context's busy flag, while borrowed
};

}  // namespace vodbridge::cipher
