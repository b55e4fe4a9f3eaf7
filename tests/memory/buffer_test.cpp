// SPDX-License-Identifier: MIT
// Buffers that hold their own share of the budget, and big blocks that go
// back to the system.
#include "memory/buffer.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "memory/big_block.h"
#include "memory/budget.h"
#include "memory/kept.h"
#include "support/process_stats.h"
#include "support/test_seams.h"

namespace vodbridge::memory {
namespace {

const std::size_t kBig = 4 * kBigBlockFrom;

TEST(MemoryBuffer, HoldsTheClaimOfWhatItHoldsAndGivesItBackWhenItLetsGo) {
  const std::size_t before = memoryInFlight();
  testsupport::ScaledMemoryBudget budget(before + (std::size_t{8} << 20));
  for (Storage storage : {Storage::kPages, Storage::kReply}) {
    MemoryClaim claim;
    {
      Buffer buffer(storage);
      ASSERT_TRUE(buffer.claimFrom(claim));
      ASSERT_TRUE(buffer.append("abc"));
      ASSERT_TRUE(buffer.reserve(kBig));
      EXPECT_EQ(buffer, "abc");
      EXPECT_EQ(claim.held(), buffer.heldBytes());
      EXPECT_GE(buffer.heldBytes(), kBig);
      // A step the budget refuses leaves the buffer and the claim as they were.
      const std::size_t held = claim.held();
      EXPECT_FALSE(buffer.reserve(std::size_t{16} << 20));
      EXPECT_EQ(buffer, "abc");
      EXPECT_EQ(claim.held(), held);

      Buffer moved = std::move(buffer);
      EXPECT_EQ(moved, "abc");
      EXPECT_EQ(claim.held(), held);  // the claim went with the memory
      moved.reset();
      EXPECT_EQ(claim.held(), 0u);
      ASSERT_TRUE(moved.append("x"));  // still counting against the same claim
      EXPECT_EQ(claim.held(), moved.heldBytes());
      moved.unclaim();
      EXPECT_EQ(claim.held(), 0u);
      EXPECT_EQ(moved, "x");
    }
    EXPECT_EQ(memoryInFlight(), before);
  }
}

TEST(MemoryBuffer, AKeptBufferIsClaimedWhenTakenOrLetGoWhenTheBudgetHasNoRoom) {
  struct Use;
  using Kept = PerThread<Buffer, Use>;
  const std::size_t before = memoryInFlight();
  {
    Buffer buffer;
    ASSERT_TRUE(buffer.reserve(kBig));
    ASSERT_TRUE(buffer.append("kept"));
    Kept::keep(std::move(buffer));
  }
  EXPECT_EQ(memoryInFlight(), before);  // idle kept memory is not in flight
  {
    Buffer taken = Kept::take();
    EXPECT_TRUE(taken.empty());
    EXPECT_GE(taken.capacity(), kBig);
    MemoryClaim claim;
    ASSERT_TRUE(taken.claimFrom(claim));
    EXPECT_EQ(claim.held(), taken.heldBytes());
    Kept::keep(std::move(taken));
    EXPECT_EQ(claim.held(), 0u);  // keeping takes it out of flight
  }
  {
    testsupport::ScaledMemoryBudget budget(before + kBigBlockFrom);
    MemoryClaim claim;  // outlives the buffer counting against it
    Buffer taken = Kept::take();
    EXPECT_FALSE(taken.claimFrom(claim));
    EXPECT_EQ(taken.capacity(), 0u);
    ASSERT_TRUE(taken.append("small"));  // goes on small, still counted
    EXPECT_EQ(claim.held(), taken.heldBytes());
  }
  EXPECT_EQ(memoryInFlight(), before);
}

TEST(MemoryBuffer, AReplyIsOneHeapBlockOfItsLengthAndANul) {
  MemoryClaim claim;
  for (const std::size_t length : {std::size_t{0}, std::size_t{5}, kBig, std::size_t{3} << 20}) {
    Buffer reply(Storage::kReply);
    ASSERT_TRUE(reply.claimFrom(claim));
    if (length != 0) {
      ASSERT_TRUE(reply.reserve(2 * length));  // an announcement larger than what came
      std::string bytes(length, 'r');
      bytes[length / 2] = '\0';
      ASSERT_TRUE(reply.append(bytes));
    }
    char* block = reply.releaseReply();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(claim.held(), 0u) << length;  // the host's now
    EXPECT_EQ(block[length], '\0');
    EXPECT_GE(malloc_usable_size(block), length + 1);
    EXPECT_LT(malloc_usable_size(block), length + 1 + 8192) << "shrunk to its length";
    if (length != 0) EXPECT_EQ(block[0], 'r');
    std::free(block);
    EXPECT_TRUE(reply.empty());
  }
  EXPECT_EQ(Buffer(Storage::kPages).releaseReply(), nullptr);
}

// glibc maps a big block only while it is above a threshold that rises to
// the size of each mapped block freed; a reply the heap keeps in its arenas
// stays resident after the host frees it. A big reply is a mapping whatever
// the threshold, also once shrunk to its length.
TEST(MemoryBuffer, ABigReplyIsAMappingTheHostsFreeGivesBack) {
  if (!testsupport::kResidentSizesMeaningful) {
    GTEST_SKIP() << "a sanitizer's allocator stands in for glibc's, whose mappings this is about";
  }
  {
    // Freeing a mapped block of 24 MiB raises glibc's threshold to that.
    char* volatile big = static_cast<char*>(std::malloc(std::size_t{24} << 20));
    ASSERT_NE(big, nullptr);
    big[0] = 1;
    std::free(big);
  }
  for (const std::size_t length : {std::size_t{3} << 20, std::size_t{20} << 20, std::size_t{40} << 20}) {
    const std::size_t mappedBefore = mallinfo2().hblkhd;  // the bytes of the heap's mapped blocks
    MemoryClaim claim;
    Buffer reply(Storage::kReply);
    ASSERT_TRUE(reply.claimFrom(claim));
    ASSERT_TRUE(reply.reserve(length / 2));
    ASSERT_TRUE(reply.append(std::string(length, 'm')));
    EXPECT_EQ(claim.held(), reply.capacity() + 1) << "what is written, not the mapping, is claimed";
    char* block = reply.releaseReply();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[length], '\0');
    EXPECT_GE(mallinfo2().hblkhd, mappedBefore + length) << "a mapping: " << length;
    // Shrunk: the reply, and before its start (on a huge page boundary)
    // less than a huge page of the heap's untouched address space.
    EXPECT_LT(mallinfo2().hblkhd, mappedBefore + length + kHugePageBytes + (std::size_t{64} << 10))
        << "shrunk: " << length;
    std::free(block);
    EXPECT_EQ(mallinfo2().hblkhd, mappedBefore) << "freed by the host, the mapping is gone: " << length;
  }
}

// Every small page of a fresh mapping costs a page fault when first written.
// Big buffers ask for huge pages, but only within the room claimed for them:
// they never make more memory resident than their claim. A body's block is
// its own mapping, advised whole; a reply is the heap's, advised up to the
// last whole huge page of its claimed room.
TEST(MemoryBuffer, BigBuffersAskForHugePagesOnlyWithinTheirClaim) {
  if (!testsupport::kResidentSizesMeaningful) {
    GTEST_SKIP() << "a sanitizer's allocator stands in for glibc's, whose mappings this is about";
  }
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
    GTEST_SKIP() << "the kernel has no transparent huge pages";
  }
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    std::size_t reserved, thenReserved;
  };
  for (const Storage storage : {Storage::kPages, Storage::kReply}) {
    for (const Case c :
         {Case{kMiB, kMiB}, Case{3 * kMiB, 3 * kMiB}, Case{kMiB, 5 * kMiB}, Case{5 * kMiB, 9 * kMiB}}) {
      MemoryClaim claim;
      Buffer buffer(storage);
      ASSERT_TRUE(buffer.claimFrom(claim));
      ASSERT_TRUE(buffer.reserve(c.reserved));
      ASSERT_TRUE(buffer.append("r"));
      ASSERT_TRUE(buffer.reserve(c.thenReserved));
      const std::size_t room = claim.held();
      const bool reply = storage == Storage::kReply;
      const std::size_t expected = room < kHugePageBytes ? 0
                                   : reply               ? room / kHugePageBytes * kHugePageBytes
                                                         : room;
      if (room >= kHugePageBytes) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % kHugePageBytes, 0u) << c.thenReserved;
      }
      const std::size_t looked = reply ? malloc_usable_size(buffer.data()) : room + kHugePageBytes;
      EXPECT_EQ(testsupport::hugePageAdvisedBytes(buffer.data(), looked), expected)
          << (reply ? "reply " : "pages ") << c.reserved << " then " << c.thenReserved;
      EXPECT_EQ(buffer, "r");
    }
  }
}

TEST(MemoryBigBlocks, AreMappedFromTheThresholdAndGoBackWhenFreed) {
  const std::size_t before = bigBlockBytes();
  void* small = allocateBlock(kBigBlockFrom - 1);
  EXPECT_EQ(bigBlockBytes(), before);
  void* big = allocateBlock(kBigBlockFrom);
  EXPECT_EQ(bigBlockBytes(), before + blockCapacity(kBigBlockFrom));
  static_cast<char*>(big)[kBigBlockFrom - 1] = 'b';
  // Growing moves pages, keeps the bytes; crossing the threshold both ways too.
  big = resizeBlock(big, kBigBlockFrom, kBig);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(static_cast<char*>(big)[kBigBlockFrom - 1], 'b');
  EXPECT_EQ(bigBlockBytes(), before + blockCapacity(kBig));
  static_cast<char*>(small)[0] = 's';
  small = resizeBlock(small, kBigBlockFrom - 1, kBig);
  EXPECT_EQ(static_cast<char*>(small)[0], 's');
  small = resizeBlock(small, kBig, 16);
  EXPECT_EQ(static_cast<char*>(small)[0], 's');
  freeBlock(small, 16);
  freeBlock(big, kBig);
  EXPECT_EQ(bigBlockBytes(), before);

  {
    BlockVector<int> numbers(kBig / sizeof(int), 7);
    EXPECT_GE(bigBlockBytes(), before + kBig);
    Block block = Block::ofSize(kBig + 1);
    EXPECT_EQ(block.size, blockCapacity(kBig + 1));
    EXPECT_EQ(block.size % 4096, 0u);
  }
  EXPECT_EQ(bigBlockBytes(), before);
}

}  // namespace
}  // namespace vodbridge::memory
