// The C boundary: argument reading, reply allocation, and the guarantee that
// no C++ exception reaches the host.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cipher.h"
#include "get_url.h"
#include "videolist.h"
#include "vodbridge.h"

namespace {

std::string_view argument(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// The whole result, NUL bytes included, plus a closing NUL. Never NULL: a
// reply that cannot be allocated ends the process rather than lie.
char* reply(std::string_view bytes) noexcept {
  auto* block = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (block == nullptr) {
    std::fputs("vodbridge: out of memory allocating a reply\n", stderr);
    std::abort();
  }
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  block[bytes.size()] = '\0';
  return block;
}

template <typename Operation>
char* guarded(Operation&& operation, std::string_view failureReply) noexcept {
  try {
    return reply(operation());
  } catch (...) {
    return reply(failureReply);
  }
}

}  // namespace

extern "C" {

char* core_encrypt(char* cdata) {
  return guarded([&] { return vodbridge::encrypt(argument(cdata)); }, {});
}

char* core_decrypt(char* cdata) {
  return guarded([&] { return vodbridge::decrypt(argument(cdata)); }, {});
}

char* get_url(char* encurl) {
  return guarded([&] { return vodbridge::getUrl(argument(encurl)); }, {});
}

char* api_json(char* encurl, char* c_t, char* c_pg, char* c_h) {
  return guarded(
      [&] {
        return vodbridge::apiJson(argument(encurl), argument(c_t), argument(c_pg), argument(c_h));
      },
      vodbridge::kReadFailureReply);
}

void free_ptr(char* ptr) { std::free(ptr); }

}  // extern "C"
