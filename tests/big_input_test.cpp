// Inputs far larger than any buffer the code keeps: the exports must carry
// them whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "vodbridge.h"

namespace {

struct Reply {
  explicit Reply(char* block) : text(block) {}
  ~Reply() { free_ptr(text); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  char* text;
};

// Every byte value but NUL, in a cycle that does not line up with the
// 16-byte cipher blocks or the 3-byte Base64 groups.
std::string bigText(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(1 + i % 251);
  return text;
}

TEST(BigInput, SixtyFourMebibyteTextRoundTrips) {
  constexpr std::size_t kSize = std::size_t{64} << 20;
  std::string text = bigText(kSize);
  Reply cipher(core_encrypt(text.data()));
  const std::size_t cipherLength = std::strlen(cipher.text);
  ASSERT_EQ(cipherLength, 4 * ((16 * (kSize / 16 + 1) + 2) / 3));

  Reply plain(core_decrypt(cipher.text));
  ASSERT_EQ(std::strlen(plain.text), kSize);
  EXPECT_EQ(std::memcmp(plain.text, text.data(), kSize), 0);

  // The same cipher text in 76-column lines, as mail tools wrap Base64.
  std::string wrapped;
  wrapped.reserve(cipherLength + cipherLength / 76 * 2 + 2);
  for (std::size_t at = 0; at < cipherLength; at += 76) {
    wrapped.append(cipher.text + at, std::min<std::size_t>(76, cipherLength - at));
    wrapped.append("\r\n");
  }
  Reply unwrapped(core_decrypt(wrapped.data()));
  ASSERT_EQ(std::strlen(unwrapped.text), kSize);
  EXPECT_EQ(std::memcmp(unwrapped.text, text.data(), kSize), 0);
}

}  // namespace
