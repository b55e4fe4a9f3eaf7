// SPDX-License-Identifier: MIT
// The library's key id against the shell recipe that docs/packaging.md gives, run
// with the test passphrase, so the two definitions cannot drift apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cipher/key_id.h"

namespace {

std::string shellOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(KeyId, MatchesTheOpensslRecipe) {
  const std::string recipe =
      "key=$(printf %s " VODBRIDGE_TEST_PASSPHRASE " | sha256sum | cut -c1-64) && "
      "printf %s 'vodbridge key id probe' | "
      "openssl enc -aes-256-cbc -K \"$key\" -iv 00000000000000000000000000000000 -base64 -A | "
      "sha256sum | cut -c1-16";
  const std::string expected = shellOutput(recipe);
  ASSERT_EQ(expected.size(), 16u) << "the recipe printed \"" << expected << "\"";
  EXPECT_EQ(vodbridge::cipher::keyId(), expected);
}

}  // namespace
