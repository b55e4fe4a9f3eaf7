// SPDX-License-Identifier: MIT
// The C boundary: argument reading, reply blocks, and concurrent use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/reply.h"
#include "vodbridge.h"

namespace {

using testsupport::takeReply;

// Compares replies mostly with one another instead of with fixed cipher text: NULL must answer
// like the empty string, and sixteen threads must reproduce what one thread computed first.
// takeReply yields a std::string, while tests that look at the raw block free it themselves. The
// array is writable because the exports take char*.
char kEmpty[] = "";

TEST(Boundary, NullReadsAsEmptyInEveryPosition) {
  EXPECT_EQ(takeReply(core_encrypt(nullptr)), takeReply(core_encrypt(kEmpty)));
  EXPECT_EQ(takeReply(core_decrypt(nullptr)), "");
  EXPECT_EQ(takeReply(get_url(nullptr)), "");

  const std::string allEmpty = takeReply(api_json(kEmpty, kEmpty, kEmpty, kEmpty));
  char* args[4] = {kEmpty, kEmpty, kEmpty, kEmpty};
  // One NULL at a time, so that a failure names the position.
  for (int position = 0; position < 4; ++position) {
    char* withNull[4] = {args[0], args[1], args[2], args[3]};
    withNull[position] = nullptr;
    EXPECT_EQ(takeReply(api_json(withNull[0], withNull[1], withNull[2], withNull[3])), allEmpty)
        << "NULL at position " << position;
  }
  EXPECT_EQ(takeReply(api_json(nullptr, nullptr, nullptr, nullptr)), allEmpty);
}

TEST(Boundary, EmptyReplyIsOneNulByteBlock) {
  char bad[] = "not cipher text";
  char* reply = core_decrypt(bad);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply[0], '\0');
  free_ptr(reply);
  free_ptr(nullptr);  // harmless
}

TEST(Boundary, RepliesAreSeparateBlocks) {
  char text[] = "first";
  char* one = core_encrypt(text);
  char* two = core_encrypt(text);
  ASSERT_NE(one, two);
  const std::string copy = one;
  // Freeing the second reply first shows that the first does not depend on its memory.
  free_ptr(two);
  EXPECT_EQ(std::string(one), copy);
  char* plain = core_decrypt(one);
  EXPECT_STREQ(plain, "first");
  free_ptr(one);
  free_ptr(plain);
}

TEST(Boundary, ConcurrentCipherCallsMatchSequentialOnes) {
  std::vector<std::string> texts;
  // Lengths run from 0 to 441 bytes in steps of 7; i = 16 gives 112, exactly seven cipher blocks.
  for (int i = 0; i < 64; ++i) texts.push_back(std::string(i * 7, static_cast<char>('a' + i % 26)));
  std::vector<std::string> expected;
  for (std::string t : texts) expected.push_back(takeReply(core_encrypt(t.data())));

  // Each thread writes only its own slot, so no lock is needed; the slots are read after the
  // joins.
  std::vector<int> mismatches(16, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          std::string text = texts[i];
          std::string cipher = takeReply(core_encrypt(text.data()));
          if (cipher != expected[i] || takeReply(core_decrypt(cipher.data())) != texts[i]) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
