// SPDX-License-Identifier: MIT
// A C++ host on vodbridge.hpp: string literals, std::string and string_view
// go in without casts, and every reply comes back owned.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <vodbridge.hpp>

using namespace vodbridge;  // string literals still reach the wrappers

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("consumer++: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  const std::string text = "consumer 视频 & <title>";
  const std::string cipher = vodbridge::encrypt(text);
  expect(cipher.size() == 44, "cipher text of 31 bytes is 44 characters");
  expect(vodbridge::decrypt(cipher) == text, "std::string round trip");
  expect(encrypt("consumer") == vodbridge::encrypt(std::string("consumer")),
         "a literal and a std::string encrypt alike");

  // A view that is not NUL-terminated: only its own bytes are encrypted.
  const std::string_view part = std::string_view(text).substr(0, 8);
  expect(vodbridge::decrypt(vodbridge::encrypt(part)) == "consumer", "a view ends where it ends");
  // The C functions read to the first NUL, so do the wrappers.
  expect(vodbridge::encrypt(std::string_view("consumer\0tail", 13)) == vodbridge::encrypt("consumer"),
         "an embedded NUL ends the argument");

  expect(vodbridge::decrypt("not cipher text").empty(), "failed decryption is empty");
  expect(fetch("").empty(), "fetch of nothing is empty");
  const std::string page = list_page("", "1", "1", "24");
  expect(page.rfind("{\"code\":1001,", 0) == 0, "list_page of nothing answers 1001");

  // The owning reply type, over the C functions themselves.
  char literal_copy[] = "consumer";
  vodbridge::reply owned(core_encrypt(literal_copy));
  vodbridge::reply moved = std::move(owned);
  expect(owned.c_str() == nullptr && moved.view() == vodbridge::encrypt("consumer"), "reply moves");
  moved.reset(core_decrypt(const_cast<char*>(cipher.c_str())));
  expect(moved.str() == text, "reply reset takes the new block");
  char* kept = moved.release();
  expect(moved.empty() && std::strcmp(kept, text.c_str()) == 0, "release gives the block up");
  free_ptr(kept);

  std::puts(failures == 0 ? "consumer++: ok" : "consumer++: wrong replies");
  return failures == 0 ? 0 : 1;
}
