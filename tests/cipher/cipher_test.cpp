// SPDX-License-Identifier: MIT
// The cipher through the C exports, against answers made independently with
// the openssl command-line tool under the test passphrase:
//   K=$(printf %s vodbridgeTestPassphrase000000001 | sha256sum | cut -d' ' -f1)
//   printf %s "$TEXT" | openssl enc -aes-256-cbc -K $K -iv 00000000000000000000000000000000 -base64 -A
// (with -nopad for the bad-padding cases, whose plain blocks are given below).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cipher/aes_cbc.h"
#include "vodbridge.h"

namespace {

std::string call(char* (*function)(char*), const std::string& argument) {
  std::string copy = argument;
  char* reply = function(copy.data());
  std::string result = reply;
  free_ptr(reply);
  return result;
}

std::string encrypt(const std::string& text) { return call(core_encrypt, text); }
std::string decrypt(const std::string& cipher) { return call(core_decrypt, cipher); }

struct KnownAnswer {
  std::string text;
  std::string cipher;
};

const KnownAnswer kAnswers[] = {
    {"", "TG5HHF528nPiVpxT/I+VJA=="},
    {"hello", "LQk6MQBy7uyFH10BmEwKVw=="},
    {"0123456789abcdef", "yigjQzJP7AVWtj5ve0zGmxSWRXcKF3fbDCaIiNYHLFI="},
    {"http://127.0.0.1:8080/api.php/provide/vod/",
     "SobfRcU7mKcI4UkpKpY5x9Jkpu8GaTAhxkvK7lbTTEXR3eWIOILJC8bSHj8WKsJw"},
    {"视频列表", "+VqKQLD8PbtL/Egv1uLYYQ=="},
};

TEST(Cipher, MatchesOpensslKnownAnswers) {
  for (const auto& [text, cipher] : kAnswers) {
    EXPECT_EQ(encrypt(text), cipher) << "text: " << text;
    EXPECT_EQ(decrypt(cipher), text) << "cipher: " << cipher;
  }
}

TEST(Cipher, CipherTextLengthFollowsPaddedBlocks) {
  const struct {
    std::size_t textBytes;
    std::size_t cipherChars;
    std::string ending;
  } table[] = {{0, 24, "=="}, {15, 24, "=="}, {16, 44, "="}, {32, 64, ""}, {1000, 1344, ""}};
  for (const auto& row : table) {
    const std::string cipher = encrypt(std::string(row.textBytes, 'x'));
    EXPECT_EQ(cipher.size(), row.cipherChars) << row.textBytes << " bytes";
    const std::size_t pads = cipher.size() - cipher.find_last_not_of('=') - 1;
    EXPECT_EQ(pads, row.ending.size()) << row.textBytes << " bytes";
  }
}

TEST(Cipher, IsDeterministicAndBlockwise) {
  const std::string first = "0123456789abcdef and then one ending";
  const std::string second = "0123456789abcdef but another one";
  EXPECT_EQ(encrypt(first), encrypt(first));
  // 16 shared bytes are one shared block: 21 whole Base64 characters.
  const std::string a = encrypt(first), b = encrypt(second);
  EXPECT_EQ(a.substr(0, 21), b.substr(0, 21));
  EXPECT_NE(a.substr(0, 22), b.substr(0, 22));
}

TEST(Cipher, RoundTripsAnyTextWithoutNul) {
  std::string allBytes;
  for (int c = 1; c < 256; ++c) allBytes.push_back(static_cast<char>(c));
  const std::string texts[] = {
      "a", "http://user:pw@host:8080/path?q=1&r=2#frag", "电影 ドラマ 영화 🎬 é",
      std::string(16, 'z'), std::string(4097, 'y'), allBytes,
  };
  for (const std::string& text : texts) EXPECT_EQ(decrypt(encrypt(text)), text);
}

TEST(Cipher, SkipsLineBreaksAnywhere) {
  const std::string cipher = "SobfRcU7mKcI4UkpKpY5x9Jkpu8GaTAhxkvK7lbTTEXR3eWIOILJC8bSHj8WKsJw";
  const std::string text = "http://127.0.0.1:8080/api.php/provide/vod/";
  const std::string split[] = {
      cipher.substr(0, 20) + "\n" + cipher.substr(20, 20) + "\n" + cipher.substr(40),
      cipher.substr(0, 20) + "\r\n" + cipher.substr(20) + "\r\n",
      "\r\n\n" + cipher.substr(0, 1) + "\r" + cipher.substr(1),
  };
  for (const std::string& s : split) EXPECT_EQ(decrypt(s), text);
  EXPECT_EQ(decrypt("LQk6MQBy7uyFH10BmEwKVw=\r\n="), "hello");  // inside the padding too
}

TEST(Cipher, RejectsAnythingButCipherText) {
  const struct {
    const char* why;
    std::string cipher;
  } table[] = {
      {"empty", ""},
      {"only line breaks", "\r\n\n\r"},
      {"not Base64", "this is not base64!!"},
      {"space inside", "LQk6MQBy7uyF H10BmEwKVw=="},
      {"leading space", " LQk6MQBy7uyFH10BmEwKVw=="},
      {"trailing space", "LQk6MQBy7uyFH10BmEwKVw== "},
      {"tab", "LQk6MQBy7uyFH10BmEwKVw==\t"},
      {"missing padding", "LQk6MQBy7uyFH10BmEwKVw"},
      {"short padding", "LQk6MQBy7uyFH10BmEwKVw="},
      {"too much padding", "LQk6MQBy7uyFH10BmEwKV==="},
      {"padding inside", "LQk6MQBy7uyF=10BmEwKVw=="},
      {"data after padding", "LQk6MQBy7uyFH10BmEwKVw==LQk6"},
      {"URL-safe alphabet", "LQk6MQBy7uyFH10BmEwKVw-_"},
      {"Base64 of 10 bytes", "MDEyMzQ1Njc4OQ=="},
      {"Base64 of 17 bytes", "MDEyMzQ1Njc4OWFiY2RlZmc="},
      {"last byte 0x00 (16 x 00)", "vYcFpVvFaNFkjyJw7k1rpA=="},
      {"last byte 0x11 (16 x 11)", "e0BzHuJJiTAkLmYezpg4hw=="},
      {"last byte 0xff (16 x ff)", "/ytUAsEGoEjdWa/FjYh0Gw=="},
  };
  for (const auto& row : table) EXPECT_EQ(decrypt(row.cipher), "") << row.why;
}

TEST(Cipher, ExaminesOnlyTheLastPaddingByte) {
  // Plain block "abc" + twelve 0x05 + 0x01: only the final 0x01 counts.
  EXPECT_EQ(decrypt("JpVoasuZ1CEVpRQsEcODBg=="),
            "abc\x05\x05\x05\x05\x05\x05\x05\x05\x05\x05\x05\x05");
}

TEST(Cipher, IgnoresSpareLowBitsOfTheLastGroup) {
  // "LQk6MQBy7uyFH10BmEwKVw==": the final 'w' carries 4 spare bits; 'x' sets them.
  EXPECT_EQ(decrypt("LQk6MQBy7uyFH10BmEwKVx=="), "hello");
}

// Every call on a thread reuses that thread's keyed contexts: whatever an
// earlier call left (a long text, a failed decryption, text that did not
// decrypt at all) must not show in the next answer, on any thread.
TEST(Cipher, ConcurrentCallsKeepTheKnownAnswers) {
  const std::string longText(5000, 'q');
  const std::string badPadding = "/ytUAsEGoEjdWa/FjYh0Gw==";
  std::vector<std::string> failures(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200 && failures[t].empty(); ++round) {
        for (const auto& [text, cipher] : kAnswers) {
          if (decrypt(badPadding) != "") failures[t] = "bad padding accepted";
          if (decrypt(encrypt(longText)) != longText) failures[t] = "long text";
          if (encrypt(text) != cipher) failures[t] = "encrypt " + text;
          if (decrypt(cipher) != text) failures[t] = "decrypt " + cipher;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// A host's thread_local object made before the thread's first cipher call is
// destroyed after the library's per-thread contexts: its destructor's calls
// must still answer right.
TEST(Cipher, AnswersFromAThreadsLastDestructors) {
  struct CallsAtThreadEnd {
    std::string* encrypted = nullptr;
    std::string* decrypted = nullptr;
    ~CallsAtThreadEnd() {
      *encrypted = encrypt("hello");
      *decrypted = decrypt("LQk6MQBy7uyFH10BmEwKVw==");
    }
  };
  std::string encrypted, decrypted;
  std::thread([&] {
    thread_local CallsAtThreadEnd atEnd;
    atEnd.encrypted = &encrypted;
    atEnd.decrypted = &decrypted;
    EXPECT_EQ(encrypt("hello"), "LQk6MQBy7uyFH10BmEwKVw==");
  }).join();
  EXPECT_EQ(encrypted, "LQk6MQBy7uyFH10BmEwKVw==");
  EXPECT_EQ(decrypted, "hello");
}

// Passes of one direction that overlap on a thread, or one dropped half way,
// leave each other's chains alone.
TEST(AesCbcPass, OverlappingAndAbandonedPassesStayApart) {
  using vodbridge::cipher::AesCbcPass;
  unsigned char first[32], second[32], alone[32];
  for (int i = 0; i < 32; ++i) {
    first[i] = static_cast<unsigned char>(i);
    second[i] = static_cast<unsigned char>(200 - i);
  }
  const auto encryptAlone = [](const unsigned char* in, unsigned char* out) {
    AesCbcPass pass(AesCbcPass::Direction::encrypt);
    ASSERT_TRUE(pass.run(in, 32, out));
  };
  unsigned char firstAlone[32], secondAlone[32];
  encryptAlone(first, firstAlone);
  encryptAlone(second, secondAlone);
  {
    AesCbcPass abandoned(AesCbcPass::Direction::encrypt);
    ASSERT_TRUE(abandoned.run(second, 16, alone));
  }
  {
    AesCbcPass a(AesCbcPass::Direction::encrypt);
    AesCbcPass b(AesCbcPass::Direction::encrypt);
    unsigned char outA[32], outB[32];
    ASSERT_TRUE(a.run(first, 16, outA));
    ASSERT_TRUE(b.run(second, 16, outB));
    ASSERT_TRUE(a.run(first + 16, 16, outA + 16));
    ASSERT_TRUE(b.run(second + 16, 16, outB + 16));
    EXPECT_EQ(std::memcmp(outA, firstAlone, 32), 0);
    EXPECT_EQ(std::memcmp(outB, secondAlone, 32), 0);
  }
  unsigned char back[32];
  AesCbcPass decrypting(AesCbcPass::Direction::decrypt);
  ASSERT_TRUE(decrypting.run(firstAlone, 32, back));
  EXPECT_EQ(std::memcmp(back, first, 32), 0);
}

}  // namespace
