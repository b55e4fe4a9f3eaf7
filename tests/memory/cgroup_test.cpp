// SPDX-License-Identifier: MIT
// A host in a memory control group far smaller than what its threads ask
// for: the library's budget (half the group's limit) refuses big calls
// instead of letting the kernel kill the host, small calls keep working all
// along, and what the big calls took comes back.
//
// The host is a child process that moves itself into a new group below this
// process's own (cgroup v1 memory controller, or v2 with the memory
// controller delegated); where no such group can be made the test is
// skipped with the reason. Its servers stay outside the group. Bounded: a
// few seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/catalogue_page.h"
#include "support/forked_server.h"
#include "memory/big_block.h"
#include "support/process_stats.h"
#include "support/reply.h"
#include "vodbridge.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CannedRoute;
using testsupport::takeReply;

constexpr std::size_t kGroupLimit = std::size_t{512} << 20;
constexpr int kBigThreads = 16;
constexpr int kRounds = 2;  // warm-up, then the measured round

std::string fileText(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path);
  file << text << std::flush;
  return static_cast<bool>(file);
}

// A new memory control group of kGroupLimit below this process's own, or the
// reason there is none.
struct ControlGroup {
  fs::path path;
  std::string whyNot;

  ControlGroup() {
    if (geteuid() != 0) {
      whyNot = "making a memory control group needs root";
      return;
    }
    std::string v1, v2;
    std::istringstream own(fileText("/proc/self/cgroup"));
    for (std::string line; std::getline(own, line);) {
      const auto first = line.find(':'), second = line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      if (line.starts_with("0::")) v2 = line.substr(second + 1);
      if (("," + controllers + ",").find(",memory,") != std::string::npos) v1 = line.substr(second + 1);
    }
    const std::string name = "vodbridge-test-" + std::to_string(getpid());
    if (!v1.empty() && fs::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
      tryMake(fs::path("/sys/fs/cgroup/memory") / v1.substr(1) / name, "memory.limit_in_bytes");
    } else if (!v2.empty() && fs::exists("/sys/fs/cgroup/cgroup.controllers")) {
      const fs::path parent = fs::path("/sys/fs/cgroup") / v2.substr(1);
      if (fileText(parent / "cgroup.subtree_control").find("memory") == std::string::npos) {
        whyNot = "the memory controller is not delegated to " + parent.string();
        return;
      }
      tryMake(parent / name, "memory.max");
    } else {
      whyNot = "no memory controller is mounted";
    }
  }
  ~ControlGroup() {
    if (!path.empty()) rmdir(path.c_str());
  }

  void tryMake(const fs::path& group, const char* limitFile) {
    if (mkdir(group.c_str(), 0755) != 0) {
      whyNot = "cannot make " + group.string() + ": " + std::strerror(errno);
      return;
    }
    path = group;
    if (!writeFile(group / limitFile, std::to_string(kGroupLimit))) whyNot = "cannot set the group's limit";
  }
};

// The heap in use and the library's big blocks, which are not the heap's.
std::size_t libraryHeld() { return testsupport::heapBytesInUse() + vodbridge::memory::bigBlockBytes(); }

// The host, in the child: exit 0 when everything held.
int host(const fs::path& group, const std::string& bigAddress, const std::string& smallAddress) {
  if (!writeFile(group / "cgroup.procs", std::to_string(getpid()))) return 10;
  std::atomic<bool> bigDone{false};
  std::atomic<int> smallCalls{0}, smallFailures{0};
  std::thread small([&] {
    while (!bigDone) {
      std::string address = smallAddress;
      if (takeReply(get_url(address.data())) != "ok") ++smallFailures;
      ++smallCalls;
    }
  });
  std::size_t heldAfterWarmup = 0, residentAfterWarmup = 0;
  int answered = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> big;
    std::atomic<int> ok{0};
    for (int t = 0; t < kBigThreads; ++t) {
      big.emplace_back([&] {
        std::string address = bigAddress;
        const std::string reply = takeReply(api_json(address.data(), const_cast<char*>("1"),
                                                     const_cast<char*>("1"), const_cast<char*>("")));
        if (reply.starts_with("{\"code\":1,")) ++ok;
      });
    }
    for (auto& t : big) t.join();
    answered += ok;
    if (round == 0) {
      heldAfterWarmup = libraryHeld();
      residentAfterWarmup = testsupport::residentBytes();
    }
  }
  bigDone = true;
  small.join();
  const std::size_t heldAfter = libraryHeld();
  const std::size_t residentAfter = testsupport::residentBytes();
  std::printf("cgroup host: %d of %d big calls answered, %d small calls (%d failed); library's heap and blocks "
              "%.1f -> %.1f MiB; resident %.1f -> %.1f MiB (threads ended)\n",
              answered, kRounds * kBigThreads, smallCalls.load(), smallFailures.load(), heldAfterWarmup / 1048576.0,
              heldAfter / 1048576.0, residentAfterWarmup / 1048576.0, residentAfter / 1048576.0);
  std::fflush(stdout);
  if (smallFailures != 0 || smallCalls == 0) return 11;
  if (answered == 0) return 12;
  // As the stress test judges leaks: the heap and the library's big blocks
  // come back (within a little per call); the resident size levels off.
  if (heldAfter > heldAfterWarmup + (std::size_t{64} << 10)) return 13;
  if (residentAfter > residentAfterWarmup + residentAfterWarmup / 4) return 14;
  return 0;
}

TEST(MemoryControlGroup, TheHostSurvivesSmallCallsWorkAndMemoryComesBack) {
  if (!testsupport::kResidentSizesMeaningful) {
    GTEST_SKIP() << "a sanitizer's shadow memory and quarantine of freed blocks would fill the group";
  }
  ControlGroup group;
  if (!group.whyNot.empty()) GTEST_SKIP() << group.whyNot;
  // Pages whose replies (about 37 MB) the heap gives back when freed.
  const std::string page = testsupport::cataloguePage(9000);
  testsupport::ForkedServer bigServer([&] { return std::vector<CannedRoute>{{"/", testsupport::okResponse(page)}}; });
  testsupport::ForkedServer smallServer([] { return std::vector<CannedRoute>{{"/", testsupport::okResponse("ok")}}; });
  const std::string bigAddress = takeReply(core_encrypt(bigServer.url("/list").data()));
  const std::string smallAddress = takeReply(core_encrypt(smallServer.url("/small").data()));
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(host(group.path, bigAddress, smallAddress));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the host was killed by signal " << WTERMSIG(status)
                                    << " (the kernel's memory killer: SIGKILL)";
  const char* const why[] = {"", "cannot enter the group", "a small call failed", "no big call was answered",
                             "the library's memory did not come back", "the resident size did not level off"};
  const int code = WEXITSTATUS(status);
  EXPECT_EQ(code, 0) << (code >= 10 && code <= 14 ? why[code - 9] : "exit code");
}

}  // namespace
