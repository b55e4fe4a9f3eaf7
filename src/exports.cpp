// SPDX-License-Identifier: MIT
// The C boundary: argument reading, reply allocation, and the guarantee that
// no C++ exception reaches the host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cipher/cipher.h"
#include "cipher/decrypt_trace.h"
#include "get_url/get_url.h"
#include "memory/budget.h"
#include "memory/buffer.h"
#include "trace/trace.h"
#include "videolist/videolist.h"
#include "vodbridge.h"

namespace {

std::string_view argument(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// Never NULL: a reply that cannot be allocated ends the process rather than lie.
char* replyBlock(std::size_t size) noexcept {
  auto* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) {
    std::fputs("vodbridge: out of memory allocating a reply\n", stderr);
    std::abort();
  }
  return block;
}

// The whole result, NUL bytes included, plus a closing NUL.
char* reply(std::string_view bytes) noexcept {
  char* block = replyBlock(bytes.size() + 1);
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  block[bytes.size()] = '\0';
  return block;
}

// A reply that `write` puts straight into a block of `room` bytes plus the
// NUL, returning how many it wrote; the empty string if it throws. A block
// left much larger than its reply is given back in part.
template <typename Write>
char* writtenReply(std::size_t room, Write&& write) noexcept {
  char* block = replyBlock(room + 1);
  std::size_t length = 0;
  try {
    length = write(block);
  } catch (...) {
    length = 0;
  }
  block[length] = '\0';
  constexpr std::size_t kSlackKept = 4096;
  if (room - length > kSlackKept) {
    if (char* smaller = static_cast<char*>(std::realloc(block, length + 1))) block = smaller;
  }
  return block;
}

// A fetching call: `operation` fills a reply buffer whose memory counts
// against the process's memory budget, and the buffer's block goes to the
// host as it stands. Any failure gives `failureReply`.
template <typename Operation>
char* bufferReply(Operation&& operation, std::string_view failureReply) noexcept {
  try {
    vodbridge::memory::MemoryClaim memory;
    vodbridge::memory::Buffer buffer = operation(memory);
    if (char* block = buffer.releaseReply()) return block;
  } catch (...) {
  }
  return reply(failureReply);
}

}  // namespace

extern "C" {

char* core_encrypt(char* cdata) {
  const std::string_view text = argument(cdata);
  const std::size_t length = vodbridge::cipher::cipherTextLength(text.size());
  return writtenReply(length, [&](char* out) { return vodbridge::cipher::encryptTo(text, out) ? length : 0; });
}

char* core_decrypt(char* cdata) {
  const std::string_view text = argument(cdata);
  return writtenReply(vodbridge::cipher::decryptedRoom(text.size()), [&](char* out) {
    const std::size_t length = vodbridge::cipher::decryptTo(text, out);
    if (length == 0 && vodbridge::trace::enabled() && !vodbridge::cipher::isCipherText(text)) {
      vodbridge::cipher::traceDecryptFailure("core_decrypt", text);
    }
    return length;
  });
}

// The body is received straight into the block the host gets.
char* get_url(char* encurl) {
  return bufferReply(
      [&](vodbridge::memory::MemoryClaim& memory) { return vodbridge::get_url::getUrl(argument(encurl), memory); },
      {});
}

// The reply is written straight into the block the host gets.
char* api_json(char* encurl, char* c_t, char* c_pg, char* c_h) {
  return bufferReply(
      [&](vodbridge::memory::MemoryClaim& memory) {
        return vodbridge::videolist::apiJson(argument(encurl), argument(c_t), argument(c_pg), argument(c_h),
                                             memory);
      },
      vodbridge::videolist::kReadFailureReply);
}

void free_ptr(char* ptr) { std::free(ptr); }

}  // extern "C"
