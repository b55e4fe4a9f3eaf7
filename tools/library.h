#pragma once

#include <memory>
#include <string>

#include "vodbridge.h"

namespace cli {

// A reply of the library, handed back to free_ptr when it goes.
struct ReplyFree {
  void operator()(char* reply) const { free_ptr(reply); }
};
using Reply = std::unique_ptr<char, ReplyFree>;

// core_encrypt / core_decrypt of `text`, the reply copied (up to its first NUL).
std::string encrypted(std::string text);
std::string decrypted(std::string cipher);

// The file of the library this process loaded, as the loader found it.
std::string libraryPath();

// The key id of the loaded library, computed through its exports as any host
// can: the first 8 bytes, as 16 lowercase hex digits, of the SHA-256 of the
// cipher text of "vodbridge key id probe".
std::string libraryKeyId();

}  // namespace cli
