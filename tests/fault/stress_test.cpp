// SPDX-License-Identifier: MIT
// Many host threads calling every producing export at once, against a good
// and several misbehaving servers: every reply stays right, descriptors come
// back once the idle connections are pruned, and resident memory levels off
// (with the memory each thread keeps between calls).
//
// Bounded by VODBRIDGE_STRESS_SECONDS (default 60; it takes 5 to 30), with
// VODBRIDGE_STRESS_THREADS threads (64) making VODBRIDGE_STRESS_CALLS
// measured calls (100000) after VODBRIDGE_STRESS_WARMUP calls (100000).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "memory/big_block.h"
#include "memory/kept.h"
#include "support/forked_server.h"
#include "support/process_stats.h"
#include "support/reply.h"
#include "vodbridge.h"

namespace {

using testsupport::CannedRoute;
using Clock = std::chrono::steady_clock;

std::size_t setting(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::stoul(value) : fallback;
}

using testsupport::takeReply;

std::string encrypted(std::string text) { return takeReply(core_encrypt(text.data())); }

// One kind of call and a check of its reply.
struct Call {
  const char* name;
  std::function<std::string()> make;
  std::function<bool(const std::string&)> isRight;
};

Call exactly(const char* name, std::function<std::string()> make, std::string expected) {
  return {name, std::move(make), [expected](const std::string& reply) { return reply == expected; }};
}

Call startingWith(const char* name, std::function<std::string()> make, std::string prefix) {
  return {name, std::move(make),
          [prefix](const std::string& reply) { return reply.starts_with(prefix); }};
}

std::string catalogueBody() {
  return R"({"page":1,"pagecount":3,"limit":"20","total":41,"list":[)"
         R"({"vod_id":1,"vod_name":"片名一","dl":{"m3u8":"第1集$http://v.example/1.m3u8","mp4":"HD$http://v.example/1.mp4"}},)"
         R"({"vod_id":2,"vod_name":"<b>两</b>","dl":{}},7,{"vod_id":3}]})";
}

// A page many times the size of catalogueBody(), with text of every kind the
// reader and writer treat apart: calls alternate between the two in each
// thread, so that each reply is made in memory kept from a bigger or a
// smaller one.
std::string biggerCatalogueBody() {
  std::string body = R"({"page":2,"pagecount":9,"limit":"20","total":170,"list":[)";
  for (int i = 0; i < 150; ++i) {
    if (i > 0) body += ',';
    const std::string n = std::to_string(i);
    body += R"({"vod_id":)" + n + R"(,"vod_name":"第)" + n + R"(部 \u2028 “长安” <i>&</i>","vod_pic":"https:\/\/img.example\/)" + n +
            R"(.jpg","vod_content":"一座海边小城里，两代人的故事缓缓展开。\n\u00e9\ud83d\ude00)" + std::string(i % 7, 'x') +
            R"(","dl":{"m3u8":"第1集$https:\/\/v.example\/)" + n + R"(\/index.m3u8","mp4":"HD$http://v.example/)" + n +
            R"(.mp4"}})";
  }
  return body + "]}";
}

std::vector<CannedRoute> routes() {
  using End = CannedRoute::End;
  const std::string page = "<html><body>not here</body></html>";
  return {
      {"/ok", testsupport::okResponse(std::string(1024, 'x'))},
      {"/api", testsupport::okResponse(catalogueBody(), "application/json")},
      {"/bigger", testsupport::okResponse(biggerCatalogueBody(), "application/json")},
      {"/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(page.size()) +
                       "\r\n\r\n" + page},
      {"/cut", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly this much", End::kClose},
      {"/reset", "", End::kReset},
  };
}

struct Tally {
  std::atomic<std::size_t> calls{0};
  std::atomic<std::size_t> wrong{0};
  std::atomic<bool> reported{false};
};

// Runs `threads` threads over `calls` until `total` calls are made or the
// deadline passes.
void run(const std::vector<Call>& calls, std::size_t threads, std::size_t total,
         Clock::time_point deadline, Tally& tally) {
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (std::size_t i = t;; ++i) {
        if (Clock::now() >= deadline || tally.calls.fetch_add(1) >= total) return;
        const Call& call = calls[i % calls.size()];
        const std::string reply = call.make();
        if (!call.isRight(reply)) {
          ++tally.wrong;
          if (!tally.reported.exchange(true)) {
            std::fprintf(stderr, "wrong reply to %s: %.300s\n", call.name, reply.c_str());
          }
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  tally.calls = std::min<std::size_t>(tally.calls, total);
}

TEST(Stress, ConcurrentCallsOfEveryExportStayRightAndReleaseWhatTheyTake) {
  const std::size_t threads = setting("VODBRIDGE_STRESS_THREADS", 64);
  const std::size_t warmup = setting("VODBRIDGE_STRESS_WARMUP", 100000);
  const std::size_t measured = setting("VODBRIDGE_STRESS_CALLS", 100000);
  const auto deadline = Clock::now() + std::chrono::seconds(setting("VODBRIDGE_STRESS_SECONDS", 60));

  testsupport::ForkedServer server(routes);
  // What a thread keeps between calls is overwritten when kept: a reply
  // that read any of it would differ.
  vodbridge::memory::TestSeam::scribbleKeptMemory(true);
  const std::string query = "?ac=videolist&t=1&pg=2&h=&ids=&wd=";
  const std::string text = "片名 title <b>&</b> " + std::string(100, 'z');
  const std::string cipher = encrypted(text);
  std::string ok = encrypted(server.url("/ok")), missing = encrypted(server.url("/missing")),
              cut = encrypted(server.url("/cut")), reset = encrypted(server.url("/reset")),
              api = encrypted(server.url("/api/provide/vod/")), cutApi = encrypted(server.url("/cut/")),
              resetApi = encrypted(server.url("/reset/")), bigger = encrypted(server.url("/bigger")),
              biggerApi = encrypted(server.url("/bigger/"));
  auto list = [](std::string& base) {
    return [&base] {
      char t[] = "1", pg[] = "2", h[] = "";
      return takeReply(api_json(base.data(), t, pg, h));
    };
  };
  auto fetch = [](std::string& address) { return [&address] { return takeReply(get_url(address.data())); }; };

  // The replies of one call made alone are what every concurrent call must give.
  const std::string catalogueReply = list(api)();
  ASSERT_TRUE(catalogueReply.starts_with("{\"code\":1,\"data\":[{")) << catalogueReply;
  const std::string biggerReply = list(biggerApi)();
  ASSERT_TRUE(biggerReply.starts_with("{\"code\":1,\"data\":[{")) << biggerReply;
  ASSERT_GT(biggerReply.size(), 20 * catalogueReply.size());
  const std::string resetPrefix = "{\"code\":1001,\"msg\":\"HTTP请求失败: Get \\\"" +
                                  server.url("/reset/") + "?ac=videolist\\u0026t=1";
  const std::vector<Call> calls = {
      exactly("core_encrypt", [&] { return encrypted(text); }, cipher),
      exactly("core_decrypt", [&] { std::string c = cipher; return takeReply(core_decrypt(c.data())); }, text),
      exactly("get_url ok", fetch(ok), std::string(1024, 'x')),
      exactly("api_json ok", list(api), catalogueReply),
      exactly("api_json bigger", list(biggerApi), biggerReply),
      exactly("get_url bigger", fetch(bigger), biggerCatalogueBody()),
      exactly("get_url 404", fetch(missing), "<html><body>not here</body></html>"),
      exactly("get_url cut", fetch(cut), ""),
      exactly("api_json cut", list(cutApi), "{\"code\":1002,\"msg\":\"读取响应失败\"}"),
      exactly("get_url reset", fetch(reset), ""),
      startingWith("api_json reset", list(resetApi), resetPrefix),
  };
  for (const Call& call : calls) ASSERT_TRUE(call.isRight(call.make())) << call.name;

  vodbridge::http::HttpClient::TestSeam::closeIdleConnections();
  const std::size_t descriptorsBefore = testsupport::openFileDescriptors();

  Tally warm;
  run(calls, threads, warmup, deadline, warm);
  vodbridge::http::HttpClient::TestSeam::closeIdleConnections();
  const std::size_t residentAfterWarmup = testsupport::residentBytes();
  const std::size_t heapAfterWarmup = testsupport::heapBytesInUse() + vodbridge::memory::bigBlockBytes();
  Tally tally;
  const auto start = Clock::now();
  run(calls, threads, measured, deadline, tally);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  vodbridge::http::HttpClient::TestSeam::closeIdleConnections();
  const std::size_t residentAfter = testsupport::residentBytes();
  const std::size_t heapAfter = testsupport::heapBytesInUse() + vodbridge::memory::bigBlockBytes();
  const std::size_t descriptorsAfter = testsupport::openFileDescriptors();

  const double growth =
      (static_cast<double>(residentAfter) - static_cast<double>(residentAfterWarmup)) /
      static_cast<double>(residentAfterWarmup);
  std::printf(
      "stress: %zu threads; warm-up %zu calls; measured %zu calls in %.1f s (%.0f calls/s); "
      "resident %.1f MiB -> %.1f MiB (%+.2f%%); heap in use %+.1f KiB; descriptors %zu -> %zu\n",
      threads, warm.calls.load(), tally.calls.load(), seconds, tally.calls / seconds,
      residentAfterWarmup / 1048576.0, residentAfter / 1048576.0, growth * 100,
      (static_cast<double>(heapAfter) - static_cast<double>(heapAfterWarmup)) / 1024.0, descriptorsBefore,
      descriptorsAfter);

  EXPECT_EQ(warm.wrong + tally.wrong, 0u);
  EXPECT_EQ(descriptorsAfter, descriptorsBefore);
  if (!testsupport::kResidentSizesMeaningful) return;
  if (tally.calls != measured) {
    // A slow machine: the time bound ended the run first, and the memory
    // figures of a shorter run say nothing about a leak a call.
    std::printf("stress: the time bound ended the run after %zu of %zu calls; memory not compared\n",
                tally.calls.load(), measured);
    return;
  }
  // A leak of a few bytes a call shows in the heap; the resident size also
  // moves with the allocator's page keeping and with the machine's load, so
  // it only has to level off.
  EXPECT_LT(heapAfter, heapAfterWarmup + measured * 4) << "the heap grew by more than 4 bytes a call";
  EXPECT_LT(growth, 0.15);
}

}  // namespace
