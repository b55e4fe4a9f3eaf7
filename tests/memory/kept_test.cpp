// SPDX-License-Identifier: MIT
// Memory kept per thread: what is kept comes back empty to the same thread
// only, within the thread's and the process's limits, and goes when the
// thread ends.
#include "memory/kept.h"

#include <gtest/gtest.h>

#include "memory/budget.h"
#include "videolist/videolist.h"

#include <barrier>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using vodbridge::memory::Block;
using vodbridge::memory::Kept;
using vodbridge::memory::kProcessLimit;
using vodbridge::memory::kThreadLimit;
using vodbridge::memory::PerThread;
namespace books = vodbridge::memory::books;

struct TestUse;
struct OtherUse;
using Strings = PerThread<std::string, TestUse>;
using Blocks = PerThread<Block, TestUse>;
using OtherBlocks = PerThread<Block, OtherUse>;

// Each case starts and ends with nothing kept by this thread for its uses.
class KeptMemory : public ::testing::Test {
 protected:
  void SetUp() override { giveBackAll(); }
  void TearDown() override { giveBackAll(); }
  static void giveBackAll() {
    Strings::take();
    PerThread<std::string, OtherUse>::take();
    Blocks::take();
    OtherBlocks::take();
  }
};

TEST_F(KeptMemory, ComesBackEmptyWithItsCapacityToTheSameUse) {
  std::string text(100000, 'x');
  const char* const bytes = text.data();
  Strings::keep(std::move(text));
  EXPECT_EQ(books::thread(), 100001u);

  EXPECT_TRUE((PerThread<std::string, OtherUse>::take().empty()));
  std::string again = Strings::take();
  EXPECT_EQ(again.data(), bytes);
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), 100000u);
  EXPECT_EQ(books::thread(), 0u);
  EXPECT_EQ(Strings::take().capacity(), std::string().capacity()) << "taken once only";
}

TEST_F(KeptMemory, KeptHolderTakesOnCreationAndKeepsWhenItGoes) {
  const char* bytes;
  {
    Kept<std::string, TestUse> text;
    text->assign(5000, 'y');
    bytes = text->data();
  }
  Kept<std::string, TestUse> next;
  EXPECT_EQ(next->data(), bytes);
  EXPECT_TRUE(next->empty());
}

TEST_F(KeptMemory, ThreadLimitFreesWhatDoesNotFit) {
  Blocks::keep(Block::ofSize(kThreadLimit + 1));
  EXPECT_EQ(books::thread(), 0u) << "a block larger than the thread limit is freed";
  EXPECT_EQ(Blocks::take().size, 0u);

  // (Whole pages: a big block's size is what it asked for, rounded up.)
  constexpr std::size_t kAlmost = kThreadLimit - 8192;
  Blocks::keep(Block::ofSize(kAlmost));
  OtherBlocks::keep(Block::ofSize(8192 + 1));
  EXPECT_EQ(books::thread(), kAlmost) << "the thread's total stays within its limit";
  EXPECT_EQ(OtherBlocks::take().size, 0u);
  EXPECT_EQ(Blocks::take().size, kAlmost);
  EXPECT_EQ(books::thread(), 0u);
}

TEST_F(KeptMemory, ThreadsTogetherStayWithinTheProcessLimitAndGiveBackWhenTheyEnd) {
  const std::size_t before = books::process();
  const std::size_t threads = kProcessLimit / kThreadLimit + 4;
  std::barrier allKept(static_cast<std::ptrdiff_t>(threads + 1));
  std::barrier allCounted(static_cast<std::ptrdiff_t>(threads + 1));
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      Blocks::keep(Block::ofSize(kThreadLimit));
      allKept.arrive_and_wait();
      allCounted.arrive_and_wait();  // the block is freed as the thread ends
    });
  }
  allKept.arrive_and_wait();
  const std::size_t kept = books::process() - before;
  EXPECT_LE(books::process(), kProcessLimit);
  EXPECT_GE(kept, kProcessLimit - kThreadLimit - before) << "threads keep up to the process limit";
  allCounted.arrive_and_wait();
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(books::process(), before);
}

TEST_F(KeptMemory, ScribblingOverwritesWhatIsKept) {
  vodbridge::memory::TestSeam::scribbleKeptMemory(true);
  std::string text(64, 'z');
  Strings::keep(std::move(text));
  const std::string again = Strings::take();
  vodbridge::memory::TestSeam::scribbleKeptMemory(false);
  // Past the terminator, within the capacity: the bytes the last user left.
  EXPECT_EQ(std::string_view(again.data() + 1, 63), std::string(63, '\xA5'));
}

// A host's thread-local object may call the library from its destructor,
// after the thread's kept memory is gone: the call works in fresh memory.
TEST(KeptMemoryAtThreadEnd, CallsFromAThreadsLastDestructorsStillGetTheirReplies) {
  static const std::string url = "http://127.0.0.1/?ac=videolist";
  static const std::string body = R"({"list":[{"vod_id":1,"vod_name":"名 <b>","dl":{"m3u8":"a$https:\/\/v\/1"}}]})";
  const std::string expected = vodbridge::videolist::replyText(url, body);
  struct CallsWhenDestroyed {
    std::string* reply;
    ~CallsWhenDestroyed() { *reply = vodbridge::videolist::replyText(url, body); }
  };
  std::string atExit;
  std::thread([&] {
    thread_local CallsWhenDestroyed last{&atExit};  // made before the kept memory, so destroyed after it
    EXPECT_EQ(vodbridge::videolist::replyText(url, body), expected);
  }).join();
  EXPECT_EQ(atExit, expected);
}

// Kept blocks are not in flight while idle, and a call that works in them
// claims them as a call in fresh memory claims what it allocates.
TEST(KeptMemoryInFlight, ACallClaimsTheKeptBlocksItUsesAndIdleOnesAreNotClaimed) {
  std::string page = R"({"page":1,"list":[)";
  for (int i = 0; i < 400; ++i) {
    page += (i > 0 ? "," : "") + std::string(R"({"vod_id":)") + std::to_string(i) +
            R"(,"vod_name":"片名 <b>)" + std::to_string(i) + R"(</b>","dl":{"m3u8":"第1集$https:\/\/v.example\/1.m3u8"}})";
  }
  page += "]}";
  const std::string url = "http://127.0.0.1/?ac=videolist";
  const std::size_t before = vodbridge::memory::memoryInFlight();
  const auto claimedByOneCall = [&] {
    vodbridge::memory::MemoryClaim claim;
    const vodbridge::json::Written reply = vodbridge::videolist::reply(url, page, &claim);
    EXPECT_TRUE(reply.text().starts_with("{\"code\":1,"));
    return claim.held();
  };
  std::size_t fresh = 0;
  std::thread([&] { fresh = claimedByOneCall(); }).join();  // a thread with nothing kept
  const std::size_t first = claimedByOneCall();
  EXPECT_EQ(vodbridge::memory::memoryInFlight(), before) << "kept blocks are not in flight between calls";
  const std::size_t inKeptMemory = claimedByOneCall();
  EXPECT_EQ(vodbridge::memory::memoryInFlight(), before);
  EXPECT_GT(fresh, page.size());
  EXPECT_GE(first, fresh);
  EXPECT_GE(inKeptMemory, fresh);
}

}  // namespace
