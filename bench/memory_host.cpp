// SPDX-License-Identifier: MIT
// What a host pays in resident memory: a host program that calls the
// exports from many threads against loopback servers and prints resident
// sizes. One scenario per run (the first argument); figures on stdout.
//
//   memory_host park THREADS CALLS PAGE_MB   threads make CALLS api_json calls each, then park, then end
//   memory_host one PAGE_MB                  one api_json and one get_url call: peak resident over the body
//   memory_host replies THREADS ROUNDS       get_url replies of 1 to 32 MiB, freed by the host at once
//   memory_host small BIG_THREADS SECONDS    gzip bombs (1 MB -> 1 GiB) from one server, 2-byte calls to another
//
// With MEMORY_HOST_CGROUP set to a memory control group's directory, the host
// moves itself there once its servers run (they stay outside).
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/catalogue_page.h"
#include "support/forked_server.h"
#include "loopback/message.h"
#include "memory/big_block.h"
#include "support/process_stats.h"
#include "vodbridge.h"

namespace {

using testsupport::CannedRoute;
using testsupport::ForkedServer;

constexpr double kMiB = 1024.0 * 1024.0;

std::string take(char* reply) {
  std::string text(reply);
  free_ptr(reply);
  return text;
}

std::string encrypted(std::string text) { return take(core_encrypt(text.data())); }

// A page of about `megabytes` MB.
std::string pageOf(double megabytes) {
  const std::string one = testsupport::cataloguePage(100);
  const int records = static_cast<int>(megabytes * 1e6 / static_cast<double>(one.size()) * 100) + 1;
  return testsupport::cataloguePage(records);
}

double mib(std::size_t bytes) { return static_cast<double>(bytes) / kMiB; }

void print(const char* what, std::size_t bytes) { std::printf("%-44s %9.1f MiB\n", what, mib(bytes)); }

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Looks at the reply where it is, as a host that parses it in place would:
// a copy of the host's own would stay in the host's heap.
bool apiJsonOk(const std::string& base) {
  std::string url = base;
  char* reply = api_json(url.data(), const_cast<char*>("1"), const_cast<char*>("1"), const_cast<char*>(""));
  const bool ok = std::strncmp(reply, "{\"code\":1", 8) == 0;
  free_ptr(reply);
  return ok;
}

// Runs `work(t)` on each of `threads` threads, which then park until the
// figures are printed and end.
template <class Work>
void parkedAfter(int threads, Work&& work) {
  const std::size_t start = testsupport::residentBytes();
  std::barrier parked(threads + 1);
  std::barrier release(threads + 1);
  std::vector<std::thread> all;
  for (int t = 0; t < threads; ++t) {
    all.emplace_back([&, t] {
      work(t);
      parked.arrive_and_wait();
      release.arrive_and_wait();
    });
  }
  parked.arrive_and_wait();
  print("resident at start", start);
  print("threads parked: heap in use", heapInUse());
  print("threads parked: library's big blocks", vodbridge::memory::bigBlockBytes());
  print("threads parked: resident", testsupport::residentBytes());
  release.arrive_and_wait();
  for (auto& t : all) t.join();
  print("threads ended: resident", testsupport::residentBytes());
}

void enterControlGroup() {
  const char* group = std::getenv("MEMORY_HOST_CGROUP");
  if (group == nullptr) return;
  std::ofstream(std::string(group) + "/cgroup.procs") << getpid() << std::flush;
}

int park(int threads, int calls, double megabytes) {
  ForkedServer server([&] { return std::vector<CannedRoute>{{"/", testsupport::okResponse(pageOf(megabytes))}}; });
  enterControlGroup();
  const std::string base = encrypted(server.url("/list"));
  apiJsonOk(base);  // the client and the key are made
  std::atomic<int> failures{0};
  parkedAfter(threads, [&](int) {
    for (int c = 0; c < calls; ++c) {
      if (!apiJsonOk(base)) ++failures;
    }
  });
  std::printf("failed calls: %d of %d\n", failures.load(), threads * calls);
  return failures.load() == 0 ? 0 : 1;
}

int one(double megabytes) {
  const std::string page = pageOf(megabytes);
  ForkedServer server([&] { return std::vector<CannedRoute>{{"/", testsupport::okResponse(page)}}; });
  const std::string base = encrypted(server.url("/list"));
  std::string small = encrypted(server.url("/small"));
  take(get_url(small.data()));
  const double body = static_cast<double>(page.size());
  std::printf("body %.1f MB\n", body / 1e6);
  for (const bool videolist : {true, false}) {
    const std::size_t before = testsupport::residentBytes();
    testsupport::resetPeakResident();
    std::string url = base;
    char* reply = videolist ? api_json(url.data(), const_cast<char*>("1"), const_cast<char*>("1"),
                                       const_cast<char*>(""))
                            : get_url(url.data());
    const std::size_t replyBytes = std::strlen(reply);
    const std::size_t peak = testsupport::peakGrowthOver(before);
    free_ptr(reply);
    std::printf("%-8s peak extra resident %.2fx the body, reply %.2fx, beyond the reply %.2fx\n",
                videolist ? "api_json" : "get_url", static_cast<double>(peak) / body,
                static_cast<double>(replyBytes) / body, (static_cast<double>(peak) - static_cast<double>(replyBytes)) / body);
  }
  return 0;
}

int replies(int threads, int rounds) {
  std::vector<std::size_t> sizes;
  for (std::size_t mib = 1; mib <= 32; mib *= 2) sizes.push_back(mib << 20);
  ForkedServer server([&] {
    std::vector<CannedRoute> routes;
    for (std::size_t size : sizes) {
      routes.push_back({"/" + std::to_string(size >> 20) + "m", testsupport::okResponse(std::string(size, 'r'))});
    }
    return routes;
  });
  std::vector<std::string> addresses;
  for (std::size_t size : sizes) addresses.push_back(encrypted(server.url("/" + std::to_string(size >> 20) + "m")));
  take(get_url(addresses[0].data()));
  std::atomic<int> wrong{0};
  parkedAfter(threads, [&](int t) {
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::size_t which = (i + static_cast<std::size_t>(t)) % sizes.size();
        std::string address = addresses[which];
        char* reply = get_url(address.data());
        if (std::strlen(reply) != sizes[which]) ++wrong;
        free_ptr(reply);
      }
    }
  });
  std::printf("wrong replies: %d of %d\n", wrong.load(), threads * rounds * static_cast<int>(sizes.size()));
  return 0;
}

int small(int bigThreads, int seconds) {
  const std::string bomb = loopback::gzipCompress(std::string(std::size_t{1} << 30, '\0'));
  ForkedServer big([&] {
    return std::vector<CannedRoute>{
        {"/", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                  "\r\n\r\n" + bomb}};
  });
  ForkedServer tiny([] { return std::vector<CannedRoute>{{"/", testsupport::okResponse("ok")}}; });
  std::printf("bomb: %.1f MB of gzip\n", static_cast<double>(bomb.size()) / 1e6);
  const std::string bigAddress = encrypted(big.url("/bomb"));
  const std::string tinyAddress = encrypted(tiny.url("/tiny"));
  std::atomic<bool> stop{false};
  std::atomic<int> bigCalls{0}, smallCalls{0}, smallFailures{0};
  std::vector<std::thread> all;
  for (int t = 0; t < bigThreads; ++t) {
    all.emplace_back([&] {
      while (!stop) {
        std::string address = bigAddress;
        take(get_url(address.data()));
        ++bigCalls;
      }
    });
  }
  for (int t = 0; t < 4; ++t) {
    all.emplace_back([&] {
      while (!stop) {
        std::string address = tinyAddress;
        if (take(get_url(address.data())) != "ok") ++smallFailures;
        ++smallCalls;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : all) t.join();
  std::printf("big calls %d; small calls %d, of which failed %d\n", bigCalls.load(), smallCalls.load(),
              smallFailures.load());
  return smallFailures.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arg = [&](int i, double fallback) { return argc > i ? std::atof(argv[i]) : fallback; };
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "park") return park(static_cast<int>(arg(2, 32)), static_cast<int>(arg(3, 3)), arg(4, 20));
  if (scenario == "one") return one(arg(2, 50));
  if (scenario == "replies") return replies(static_cast<int>(arg(2, 8)), static_cast<int>(arg(3, 4)));
  if (scenario == "small") return small(static_cast<int>(arg(2, 16)), static_cast<int>(arg(3, 10)));
  std::fprintf(stderr, "usage: memory_host park|one|replies|small ...\n");
  return 2;
}
