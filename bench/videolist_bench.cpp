// The video list transform (read, reshape, write; no network) on generated
// catalogue pages, against RapidJSON reading the same page and writing it
// back compactly; peak extra memory of one transform; and api_json against
// the plain fetch of the same body from a loopback keep-alive server.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "catalogue_page.h"
#include "catalogue_server.h"
#include "cipher.h"
#include "json/document.h"
#include "json/writer.h"
#include "videolist.h"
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
  static const std::string small = bench::cataloguePage(20);
  static const std::string big = bench::cataloguePage(1000);
  return records == 20 ? small : big;
}

void BM_Transform(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vodbridge::reshapeVideoList(kUrl, body));
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_Transform)->Arg(20)->Arg(1000);

void BM_ReadOnly(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vodbridge::json::Document document;
    benchmark::DoNotOptimize(document.read(body));
  }
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadOnly)->Arg(20)->Arg(1000);

void BM_ReadWrite(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vodbridge::json::Document document;
    document.read(body);
    benchmark::DoNotOptimize(vodbridge::json::write(document.root()));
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

// Peak of live heap bytes during one transform, over the body's size.
void BM_TransformPeakMemory(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  double ratio = 0;
  long long extra = 0;
  for (auto _ : state) {
    const long long before = liveBytes.load();
    peakBytes = before;
    std::string reply = vodbridge::reshapeVideoList(kUrl, body);
    extra = peakBytes.load() - before;
    ratio = static_cast<double>(extra) / static_cast<double>(body.size());
    benchmark::DoNotOptimize(reply);
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["peak_extra_bytes"] = static_cast<double>(extra);
  state.counters["peak_per_body"] = ratio;
}
BENCHMARK(BM_TransformPeakMemory)->Arg(20)->Arg(1000)->Iterations(5);

// End to end through the C exports, one keep-alive loopback server.
std::string encryptedBase(const cli::CatalogueServer& server) {
  return vodbridge::encrypt("http://127.0.0.1:" + std::to_string(server.port()) + "/api.php/provide/vod/");
}

void BM_ApiJsonLoopback(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  cli::CatalogueServer server(body);
  std::string encurl = encryptedBase(server);
  char t[] = "1", pg[] = "1", h[] = "24";
  for (auto _ : state) free_ptr(api_json(encurl.data(), t, pg, h));
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_ApiJsonLoopback)->Arg(20)->Arg(1000)->UseRealTime();

void BM_GetUrlLoopback(benchmark::State& state) {
  const std::string& body = page(static_cast<int>(state.range(0)));
  cli::CatalogueServer server(body);
  // The same request target as api_json's, so both fetch the same thing.
  std::string encurl = vodbridge::encrypt("http://127.0.0.1:" + std::to_string(server.port()) +
                                          "/api.php/provide/vod/?ac=videolist&t=1&pg=1&h=24&ids=&wd=");
  for (auto _ : state) free_ptr(get_url(encurl.data()));
  state.SetBytesProcessed(static_cast<long long>(state.iterations() * body.size()));
}
BENCHMARK(BM_GetUrlLoopback)->Arg(20)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
