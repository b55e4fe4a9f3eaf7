// SPDX-License-Identifier: MIT
// The video list transform (read, reshape, write; no network) on generated
// catalogue pages, also as api_json runs it (in place) beside a bare copy of
// body and reply (its floor), beside simdjson's parse of the same page (the
// reader's reference) and RapidJSON reading and writing it back compactly;
// peak extra memory of one transform; and api_json and get_url, with 1 and 8
// threads, against a bare libcurl fetch of the same body from a loopback
// keep-alive server, and the two in turn (the transform as a host sees it).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "cipher/cipher.h"
#include "json/document.h"
#include "json/writer.h"
#include "loopback/catalogue_server.h"
#include "support/catalogue_page.h"
#include "videolist/videolist.h"
#include "vodbridge.h"

// Heap accounting: every operator new/delete of the process goes through
// here, so the peak of live bytes during one call can be read off.
namespace {
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void* counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const long long now = liveBytes += static_cast<long long>(malloc_usable_size(p));
  long long peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void uncounted(void* p) {
  if (p == nullptr) return;
  liveBytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

const std::string kUrl = "http://127.0.0.1:8080/api.php/provide/vod/?ac=videolist&t=1&pg=1&h=24&ids=&wd=";

const std::string& page(int records) {
  static const std::string small = testsupport::cataloguePage(20);
  static const std::string big = testsupport::cataloguePage(1000);
  return records == 20 ? small : big;
}

// The transform as api_json runs it: read, reshape, write, in the memory the
// thread keeps between calls.
void BM_Transform(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vodbridge::videolist::reply(kUrl, body).text().data());
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_Transform)->Arg(20)->Arg(1000)->Threads(1)->Threads(8);

// As api_json runs it: over a copy of the body (the copy included, as the
// fetched body it stands for costs nothing here), decoding in place.
void BM_TransformInPlace(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  std::string writable;
  for (auto _ : state) {
    writable = body;
    benchmark::DoNotOptimize(vodbridge::videolist::replyInPlace(kUrl, writable).text().data());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_TransformInPlace)->Arg(20)->Arg(1000);

// The floor of any transform: the body copied once and a block of the
// reply's size filled for the host, as a bare memcpy loop.
void BM_CopyFloor(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  const std::string reply(vodbridge::videolist::reply(kUrl, body).text());
  std::string writable;
  for (auto _ : state) {
    writable = body;
    char* block = static_cast<char*>(std::malloc(reply.size() + 1));
    std::memcpy(block, reply.data(), reply.size() + 1);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_CopyFloor)->Arg(20)->Arg(1000);

void BM_ReadOnly(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vodbridge::json::Document document;
    benchmark::DoNotOptimize(document.read(body));
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadOnly)->Arg(20)->Arg(1000);

// The reference for the reader: simdjson's DOM parse of the same bytes, its
// parser kept across iterations as it is meant to be used.
void BM_SimdjsonParse(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(body);
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson refused the page");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_SimdjsonParse)->Arg(20)->Arg(1000);

void BM_ReadWrite(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vodbridge::json::Document document;
    document.read(body);
    vodbridge::json::Writer writer(body.size());
    writer.value(document.root());
    benchmark::DoNotOptimize(writer.release().text().data());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadWrite)->Arg(20)->Arg(1000);

void BM_RapidJsonParseWrite(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(body.data(), body.size());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_RapidJsonParseWrite)->Arg(20)->Arg(1000);

// Peak of live heap bytes during one transform, over the body's size: in a
// new thread, which has no kept blocks, so that everything the call works in
// is counted. Second argument 1: decoding in place in the body, as api_json
// does; 0: into the reader's own memory.
void BM_TransformPeakMemory(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  const bool inPlace = state.range(1) != 0;
  double ratio = 0;
  long long extra = 0;
  for (auto _ : state) {
    std::thread([&] {
      std::string writable = body;
      const long long before = liveBytes.load();
      peakBytes = before;
      {
        vodbridge::json::Written reply =
            inPlace ? vodbridge::videolist::replyInPlace(kUrl, writable) : vodbridge::videolist::reply(kUrl, body);
        benchmark::DoNotOptimize(reply.text().data());
      }
      extra = peakBytes.load() - before;
    }).join();
    ratio = static_cast<double>(extra) / static_cast<double>(body.size());
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["peak_extra_bytes"] = static_cast<double>(extra);
  state.counters["peak_per_body"] = ratio;
}
BENCHMARK(BM_TransformPeakMemory)->ArgsProduct({{20, 1000}, {0, 1}})->Iterations(5);

// End to end through the C exports, one keep-alive loopback server. The CPU
// column is the calling threads' CPU per call (system time included).
std::string encryptedBase(const loopback::CatalogueServer& server) {
  return vodbridge::cipher::encrypt("http://127.0.0.1:" + std::to_string(server.port()) + "/api.php/provide/vod/");
}

std::string encryptedQuery(const loopback::CatalogueServer& server) {
  // The same request target as api_json's, so both fetch the same thing.
  return vodbridge::cipher::encrypt("http://127.0.0.1:" + std::to_string(server.port()) +
                                    "/api.php/provide/vod/?ac=videolist&t=1&pg=1&h=24&ids=&wd=");
}

// One server per page for all the threads of a run.
loopback::CatalogueServer& serverFor(int records) {
  static loopback::CatalogueServer small(page(20));
  static loopback::CatalogueServer big(page(1000));
  return records == 20 ? small : big;
}

std::size_t residentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void BM_ApiJsonLoopback(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string& body = page(records);
  std::string encurl = encryptedBase(serverFor(records));
  char t[] = "1", pg[] = "1", h[] = "24";
  for (auto _ : state) free_ptr(api_json(encurl.data(), t, pg, h));
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
  // While the threads still hold what they keep.
  if (state.thread_index() == 0) state.counters["resident_MiB"] = static_cast<double>(residentBytes()) / 1048576.0;
}
BENCHMARK(BM_ApiJsonLoopback)->Arg(20)->Arg(1000)->UseRealTime()->Threads(1)->Threads(8);

void BM_GetUrlLoopback(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string& body = page(records);
  std::string encurl = encryptedQuery(serverFor(records));
  for (auto _ : state) free_ptr(get_url(encurl.data()));
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_GetUrlLoopback)->Arg(20)->Arg(1000)->UseRealTime()->Threads(1)->Threads(8);

// The transform as a host measures it: api_json minus get_url of the same
// page. Here the two calls take turns, each timed on its own, so that both
// meet the same machine (the rows above run one after the other, seconds
// apart, and drift on a shared machine); the time is that of the pair.
void BM_ApiJsonMinusGetUrlLoopback(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int records = static_cast<int>(state.range(0));
  const std::string& body = page(records);
  std::string base = encryptedBase(serverFor(records));
  std::string query = encryptedQuery(serverFor(records));
  char t[] = "1", pg[] = "1", h[] = "24";
  Clock::duration apiJson{}, getUrl{};
  for (auto _ : state) {
    const auto start = Clock::now();
    free_ptr(api_json(base.data(), t, pg, h));
    const auto between = Clock::now();
    free_ptr(get_url(query.data()));
    apiJson += between - start;
    getUrl += Clock::now() - between;
  }
  const double calls = static_cast<double>(state.iterations());
  const double apiSeconds = std::chrono::duration<double>(apiJson).count() / calls;
  const double getSeconds = std::chrono::duration<double>(getUrl).count() / calls;
  state.counters["api_json_us"] = apiSeconds * 1e6;
  state.counters["get_url_us"] = getSeconds * 1e6;
  state.counters["transform_GB/s"] =
      apiSeconds > getSeconds ? static_cast<double>(body.size()) / (apiSeconds - getSeconds) / 1e9 : 0.0;
}
BENCHMARK(BM_ApiJsonMinusGetUrlLoopback)->Arg(20)->Arg(1000)->UseRealTime()->Threads(1);

// The fetch floor: a bare libcurl loop on one easy handle, same server and
// target, the body appended to a string reused across calls.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_CurlFloorLoopback(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const std::string& body = page(records);
  const std::string url = "http://127.0.0.1:" + std::to_string(serverFor(records).port()) +
                          "/api.php/provide/vod/?ac=videolist&t=1&pg=1&h=24&ids=&wd=";
  CURL* curl = curl_easy_init();
  std::string received;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  for (auto _ : state) {
    received.clear();
    if (curl_easy_perform(curl) != CURLE_OK || received.size() != body.size()) {
      state.SkipWithError("floor request failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_CurlFloorLoopback)->Arg(20)->Arg(1000)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
