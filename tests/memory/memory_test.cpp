// SPDX-License-Identifier: MIT
// The process-wide budget for the memory calls hold, and how much memory
// the process may use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include "memory/budget.h"
#include "memory/process_memory.h"
#include "support/test_seams.h"

namespace vodbridge::memory {
namespace {

TEST(MemoryBudget, AClaimThatWouldCrossTheBudgetIsRefusedAndEverythingComesBack) {
  const std::size_t before = memoryInFlight();
  testsupport::ScaledMemoryBudget budget(before + 1000);
  {
    MemoryClaim first, second;
    ASSERT_TRUE(first.tryClaim(600));
    EXPECT_FALSE(second.tryClaim(401));
    EXPECT_EQ(second.held(), 0u);
    EXPECT_TRUE(second.tryClaim(400));
    EXPECT_THROW(second.claim(1), std::bad_alloc);
    first.release(600);
    EXPECT_EQ(first.held(), 0u);
    EXPECT_EQ(memoryInFlight(), before + 400);

    // A share of a claim grows it, is refused as it would be, and gives
    // back what is left when it goes.
    {
      ClaimShare share(&first);
      ASSERT_TRUE(share.tryGrow(500));
      EXPECT_FALSE(share.tryGrow(101));
      EXPECT_THROW(share.grow(101), std::bad_alloc);
      share.shrink(200);
      EXPECT_EQ(share.bytes(), 300u);
      EXPECT_EQ(first.held(), 300u);
    }
    EXPECT_EQ(first.held(), 0u);
    ClaimShare unclaimed;
    EXPECT_TRUE(unclaimed.tryGrow(std::size_t{1} << 40));  // counts against nothing
  }
  EXPECT_EQ(memoryInFlight(), before);
}

// A call holding more than kSmallCallBytes may not use the small calls'
// slice; one holding little may, to the last byte of the budget.
TEST(MemoryBudget, TheSmallCallsSliceIsLeftToCallsHoldingLittle) {
  const std::size_t before = memoryInFlight();
  const std::size_t whole = before + (std::size_t{64} << 20);
  testsupport::ScaledMemoryBudget budget(whole);
  const std::size_t slice = reservedForSmallCalls(whole);
  ASSERT_GT(slice, 2 * kSmallCallBytes);
  {
    MemoryClaim big;
    // Growing past kSmallCallBytes, the big call reaches up to the slice.
    ASSERT_TRUE(big.tryClaim(kSmallCallBytes));
    ASSERT_TRUE(big.tryClaim(whole - slice - before - kSmallCallBytes));
    EXPECT_FALSE(big.tryClaim(1));
    MemoryClaim other;
    EXPECT_FALSE(other.tryClaim(kSmallCallBytes + 1));  // big from its first claim
    MemoryClaim small;
    ASSERT_TRUE(small.tryClaim(kSmallCallBytes / 2));
    ASSERT_TRUE(small.tryClaim(kSmallCallBytes / 2));
    EXPECT_FALSE(small.tryClaim(1));  // no longer small
    // Other small calls fill the slice to the last byte.
    std::deque<MemoryClaim> rest;
    for (std::size_t left = slice - kSmallCallBytes; left != 0;) {
      const std::size_t bytes = std::min(left, kSmallCallBytes);
      ASSERT_TRUE(rest.emplace_back().tryClaim(bytes));
      left -= bytes;
    }
    EXPECT_FALSE(MemoryClaim().tryClaim(1));  // the whole budget is taken
  }
  EXPECT_EQ(memoryInFlight(), before);
  EXPECT_EQ(reservedForSmallCalls(std::size_t{4} << 30), std::size_t{64} << 20);
  EXPECT_EQ(reservedForSmallCalls(std::size_t{16} << 20), std::size_t{1} << 20);
}

TEST(MemoryBudget, SizesAsWritten) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"100", 100},           {"512k", 512u << 10},   {"64M", 64u << 20},  {"2G", std::uint64_t{2} << 30},
      {"", std::nullopt},     {"0", std::nullopt},    {"M", std::nullopt}, {"1.5G", std::nullopt},
      {"4 M", std::nullopt},  {"-1", std::nullopt},   {"4MB", std::nullopt},  {" 64M\t", 64u << 20},
      {"99999999999999999999", std::nullopt},         {"17179869184G", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseByteSize(c.text), c.bytes) << c.text;
}

// The setting where it is a size that fits in the memory the process may
// use (here 8 GiB), else half of that; blanks around it do not count.
TEST(MemoryBudget, TheSettingOrTheDefault) {
  constexpr std::uint64_t kLimit = std::uint64_t{8} << 30;
  constexpr std::size_t kDefault = std::size_t{4} << 30;
  const struct {
    const char* setting;
    std::size_t bytes;
    bool fromSetting;
  } cases[] = {
      {"10M ", 10u << 20, true},     {"\t 2g\n", std::size_t{2} << 30, true}, {"8G", std::size_t{8} << 30, true},
      {"", kDefault, false},         {"10MB", kDefault, false},              {"1e7", kDefault, false},
      {"0x1000", kDefault, false},   {"5 G", kDefault, false},               {"0", kDefault, false},
      {"9G", kDefault, false},       {"9999999999999999999", kDefault, false},
  };
  for (const auto& c : cases) {
    const MemoryBudgetChoice choice = chooseMemoryBudget(c.setting, kLimit);
    EXPECT_EQ(choice.bytes, c.bytes) << c.setting;
    EXPECT_EQ(choice.fromSetting, c.fromSetting) << c.setting;
    EXPECT_EQ(choice.ignored, c.fromSetting ? "" : c.setting) << c.setting;
  }
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Control-group trees under a scratch root, as the kernel shows them.
TEST(MemoryBudget, TheTightestControlGroupLimitCounts) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("vodbridge-cgroups-" + std::to_string(getpid()));
  const std::string v2 = "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string hybrid =
      "30 25 0:26 / /sys/fs/cgroup/unified rw,nosuid shared:4 - cgroup2 cgroup2 rw\n"
      "33 25 0:29 / /sys/fs/cgroup/memory rw,nosuid shared:7 - cgroup cgroup rw,memory\n";
  const std::string container = "40 30 0:26 /box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  write(root / "v2/sys/fs/cgroup/memory.max", "max\n");
  write(root / "v2/sys/fs/cgroup/app/memory.max", "1073741824\n");
  write(root / "v2/sys/fs/cgroup/app/worker/memory.max", "2147483648\n");
  write(root / "v2/sys/fs/cgroup/free/memory.max", "max\n");
  write(root / "v1/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n");
  write(root / "v1/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "536870912\n");
  write(root / "box/sys/fs/cgroup/memory.max", "805306368\n");
  const struct {
    const char* name;
    const std::string& mounts;
    std::string groups;
    const char* tree;
    std::optional<std::uint64_t> limit;
  } cases[] = {
      {"v2, a parent's limit is tighter", v2, "0::/app/worker\n", "v2", 1073741824},
      {"v2, no limit on the way up", v2, "0::/free\n", "v2", std::nullopt},
      {"v1 memory controller beside an empty v2 tree", hybrid, "4:memory:/job\n0::/\n", "v1", 536870912},
      {"v1 without a limit", hybrid, "4:memory:/\n0::/\n", "v1", std::nullopt},
      {"v2 mounted at the group's own root", container, "0::/box\n", "box", 805306368},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cgroupMemoryLimit(c.mounts, c.groups, (root / c.tree).string()), c.limit) << c.name;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vodbridge::memory
