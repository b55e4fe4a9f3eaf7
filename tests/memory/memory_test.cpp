// SPDX-License-Identifier: MIT
// The process-wide budget for the memory calls hold, and how much memory
// the process may use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "memory/budget.h"
#include "memory/process_memory.h"
#include "support/scaled_limits.h"

namespace vodbridge {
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

    // A string grows in steps, each claimed; a step past the budget leaves
    // it as it was.
    std::string text;
    ASSERT_TRUE(reserveClaimed(text, 300, first));
    text.assign(300, 'x');
    EXPECT_EQ(first.held(), text.capacity());
    EXPECT_FALSE(reserveClaimed(text, 400, first));
    EXPECT_EQ(text, std::string(300, 'x'));
    freeClaimed(text, first);
    EXPECT_EQ(first.held(), 0u);
    EXPECT_EQ(memoryInFlight(), before + 400);
  }
  EXPECT_EQ(memoryInFlight(), before);
}

TEST(MemoryBudget, SizesAsWritten) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"100", 100},           {"512k", 512u << 10},   {"64M", 64u << 20},  {"2G", std::uint64_t{2} << 30},
      {"", std::nullopt},     {"0", std::nullopt},    {"M", std::nullopt}, {"1.5G", std::nullopt},
      {"4 M", std::nullopt},  {"-1", std::nullopt},   {"4MB", std::nullopt},
      {"99999999999999999999", std::nullopt},         {"17179869184G", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseByteSize(c.text), c.bytes) << c.text;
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
}  // namespace vodbridge
