// SPDX-License-Identifier: MIT
// Inputs far larger than any buffer the code keeps: the exports must carry
// them whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memory/budget.h"
#include "support/catalogue_page.h"
#include "support/forked_server.h"
#include "support/process_stats.h"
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

// A catalogue page of at least `size` bytes, in the shape real servers send.
std::string page(std::size_t size, int& records) {
  const std::size_t perRecord = testsupport::cataloguePage(2).size() - testsupport::cataloguePage(1).size();
  records = static_cast<int>(size / perRecord + 1);
  return testsupport::cataloguePage(records);
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// 100 MB, or VODBRIDGE_BIG_PAGE_BYTES to measure another size.
std::size_t bigPageSize() {
  const char* setting = std::getenv("VODBRIDGE_BIG_PAGE_BYTES");
  return setting != nullptr && *setting != '\0' ? std::stoull(setting) : 100'000'000;
}

TEST(BigInput, ACataloguePageHoldsLittleMoreThanItsBodyBeyondItsReply) {
  const std::size_t wanted = bigPageSize();
  int records = 0;
  const std::size_t pageSize = page(wanted, records).size();  // freed before measuring
  using testsupport::CannedRoute;
  testsupport::ForkedServer server([wanted] {
    int unused;
    return std::vector<CannedRoute>{
        {"/", testsupport::okResponse(page(wanted, unused), "application/json")}};
  });
  std::string address = server.url("/api.php/provide/vod/");
  Reply encrypted(core_encrypt(address.data()));
  char t[] = "1", pg[] = "1", h[] = "";

  const std::size_t before = testsupport::residentBytes();
  ASSERT_TRUE(testsupport::resetPeakResident());
  vodbridge::memory::resetMemoryInFlightPeak();
  Reply reply(api_json(encrypted.text, t, pg, h));
  const double extra = static_cast<double>(testsupport::peakGrowthOver(before));
  const double claimed = static_cast<double>(vodbridge::memory::memoryInFlightPeak());

  const std::string_view text(reply.text);
  ASSERT_TRUE(text.starts_with("{\"code\":1,\"data\":[")) << text.substr(0, 300);
  EXPECT_EQ(occurrences(text, "\"vod_play_from\":\"m3u8$$$mp4\""), static_cast<std::size_t>(records));
  EXPECT_TRUE(text.ends_with("\\u0026ids=\\u0026wd=\"}}"));

  std::printf(
      "page %zu bytes, %d records; reply %zu bytes; peak extra resident %.0f bytes (%.2fx); "
      "peak claimed from the memory budget %.0f bytes (%.2fx)\n",
      pageSize, records, text.size(), extra, extra / pageSize, claimed, claimed / pageSize);
  // The call holds the fetched body and writes the reply (which outgrows
  // the body: every record's play addresses appear twice) record by record
  // into the block the host gets: little beyond those two.
  if (testsupport::kResidentSizesMeaningful) {
    EXPECT_LE(extra - static_cast<double>(text.size()), 1.3 * pageSize);
    // The budget sees at least what the call really used.
    EXPECT_GE(claimed, 0.95 * extra);
  }
}

}  // namespace
