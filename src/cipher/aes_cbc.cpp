// SPDX-License-Identifier: MIT
#include "cipher/aes_cbc.h"

#include <openssl/evp.h>

#include <algorithm>

#include "cipher/key.h"

namespace vodbridge::cipher {
namespace {

constexpr unsigned char kZeroIv[16] = {};

// Fetched once: the implicit fetch behind EVP_aes_256_cbc() costs a lookup on
// every init. Never freed, so no OpenSSL work runs at exit or unload.
const EVP_CIPHER* aes256cbc() {
  static const EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

// A context keyed for one direction. Its padding setting is left alone:
// run() goes through EVP_Cipher, which pads nothing and holds nothing back
// (the cipher pads, and on decryption looks at the last byte only), and a
// context without the no-padding flag restarts with less work.
EVP_CIPHER_CTX* newKeyedContext(bool encrypting) {
  const EVP_CIPHER* cipher = aes256cbc();
  if (cipher == nullptr) return nullptr;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return nullptr;
  if (EVP_CipherInit_ex2(context, cipher, kCipherKey, kZeroIv, encrypting ? 1 : 0, nullptr) != 1) {
    EVP_CIPHER_CTX_free(context);
    return nullptr;
  }
  return context;
}

// Back to the start of a pass: the vector to zero, nothing buffered; the key
// schedule stays.
bool restart(EVP_CIPHER_CTX* context, bool encrypting) {
  return EVP_CipherInit_ex2(context, nullptr, nullptr, kZeroIv, encrypting ? 1 : 0, nullptr) == 1;
}

// This thread's contexts. Trivially destructible, so the storage stays valid
// while the thread's other objects are destroyed; `retired` then says the
// contexts are gone.
struct ThreadContexts {
  EVP_CIPHER_CTX* encrypting = nullptr;
  EVP_CIPHER_CTX* decrypting = nullptr;
  bool encryptingBusy = false;
  bool decryptingBusy = false;
  bool retired = false;
};
constinit thread_local ThreadContexts threadContexts;

struct ThreadContextsRelease {
  ~ThreadContextsRelease() {
    EVP_CIPHER_CTX_free(threadContexts.encrypting);
    EVP_CIPHER_CTX_free(threadContexts.decrypting);
    threadContexts = {nullptr, nullptr, false, false, true};
  }
};

// This thread's keyed context for one direction, or null when the thread's
// objects are being destroyed or the context cannot be made.
EVP_CIPHER_CTX* threadContext(ThreadContexts& mine, bool encrypting) {
  if (mine.retired) return nullptr;
  EVP_CIPHER_CTX*& slot = encrypting ? mine.encrypting : mine.decrypting;
  if (slot == nullptr) {
    // Reaching this declaration registers the release for the thread's end.
    thread_local ThreadContextsRelease release;
    (void)release;
    slot = newKeyedContext(encrypting);
  }
  return slot;
}

}  // namespace

AesCbcPass::AesCbcPass(Direction direction) {
  const bool encrypting = direction == Direction::encrypt;
  ThreadContexts& mine = threadContexts;  // one look-up of the thread's storage
  bool& busy = encrypting ? mine.encryptingBusy : mine.decryptingBusy;
  if (!busy) {
    EVP_CIPHER_CTX* context = threadContext(mine, encrypting);
    if (context != nullptr && restart(context, encrypting)) {
      context_ = context;
      borrowed_ = &busy;
      busy = true;
      return;
    }
  }
  context_ = newKeyedContext(encrypting);
}

AesCbcPass::~AesCbcPass() {
  if (borrowed_ != nullptr) {
    *borrowed_ = false;
  } else {
    EVP_CIPHER_CTX_free(context_);
  }
}

bool AesCbcPass::run(const unsigned char* in, std::size_t length, unsigned char* out) {
  if (context_ == nullptr) return false;
  // EVP takes int lengths: feed very large inputs in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  while (length > 0) {
    const std::size_t chunk = std::min(length, kSlice);
    // The one-shot call: whole blocks need none of EVP_CipherUpdate's
    // buffering. It answers the bytes written, or -1.
    if (EVP_Cipher(context_, out, in, static_cast<unsigned int>(chunk)) != static_cast<int>(chunk)) {
      return false;
    }
    in += chunk;
    out += chunk;
    length -= chunk;
  }
  return true;
}

}  // namespace vodbridge::cipher
