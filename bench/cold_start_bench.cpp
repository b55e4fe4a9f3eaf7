// SPDX-License-Identifier: MIT
// What a short-lived host pays: a process that makes one call and exits.
//   trust_store/<sources>:   building the trust store from this machine's
//                            certificate files (again and again, in this
//                            process)
//   first_call/<kind>:       a fresh process's first call (one child process
//                            per run, which times the call itself), next to
//                            bare libcurl's first call in the same kind of
//                            child as the floor; the _ready rows start the
//                            clock once the client and its trust store (or
//                            libcurl) are made
// The children trust the test CA from SSL_CERT_FILE and, for get_url, the
// system certificate directories as well, as a host's process would.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/x509.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cipher/cipher.h"
#include "http/client.h"
#include "http/trust_store.h"
#include "loopback/http_server.h"
#include "support/test_environment.h"
#include "vodbridge.h"

namespace {

using Clock = std::chrono::steady_clock;
using loopback::HttpServer;
using loopback::Request;
using loopback::Response;

constexpr std::string_view kChildFlag = "--first-call-child";
constexpr std::size_t kBodySize = 1024;

void runTrustStoreBuild(benchmark::State& state, const vodbridge::http::TrustSources& sources) {
  std::size_t certificates = 0;
  for (auto _ : state) {
    vodbridge::http::TrustStore store = vodbridge::http::buildTrustStore(sources);
    certificates = store.certificates;
    X509_STORE_free(store.store);
  }
  state.counters["certificates"] = static_cast<double>(certificates);
}

// --- in the child ----------------------------------------------------------

size_t appendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Bare libcurl's first call: the CA file only, curl's defaults otherwise.
// With several threads, libcurl is started before them.
bool curlFirstCall(const std::string& url, const std::string& caFile) {
  static const bool started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  CURL* curl = started ? curl_easy_init() : nullptr;
  if (curl == nullptr) return false;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return code == CURLE_OK && body.size() == kBodySize;
}

bool getUrlFirstCall(const std::string& cipher) {
  char* body = get_url(const_cast<char*>(cipher.c_str()));
  const bool whole = std::strlen(body) == kBodySize;
  free_ptr(body);
  return whole;
}

std::chrono::microseconds processCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::nanoseconds(now.tv_nsec));
}

// argv: flag, caller, threads, url, cipher text of the url, CA file. The
// caller is "get_url" or "curl", or "get_url_ready" and "curl_ready", whose
// timing starts once the client with its trust store, or libcurl, is made. Prints the microseconds from the start of the calls to the end of
// the last and the processor time the process used in them (its local
// work: the server runs in the parent), or exits with 1 when a call failed.
int childMain(char** argv) {
  const std::string_view caller = argv[2];
  const int threads = std::atoi(argv[3]);
  const std::string url = argv[4], cipher = argv[5], caFile = argv[6];
  const bool curl = caller.starts_with("curl");
  if (caller == "get_url_ready" && vodbridge::http::HttpClient::instance().trustStore() == nullptr) return 1;
  if ((caller == "curl_ready" || (curl && threads > 1)) && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  auto call = [&] { return curl ? curlFirstCall(url, caFile) : getUrlFirstCall(cipher); };
  std::vector<char> ok(static_cast<std::size_t>(threads), 0);
  const Clock::time_point start = Clock::now();
  const std::chrono::microseconds cpuStart = processCpuTime();
  if (threads == 1) {
    ok[0] = call();
  } else {
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) workers.emplace_back([&, i] { ok[static_cast<std::size_t>(i)] = call(); });
    for (std::thread& worker : workers) worker.join();
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  const auto cpuMicros = (processCpuTime() - cpuStart).count();
  for (char each : ok) {
    if (!each) return 1;
  }
  std::printf("%lld %lld\n", static_cast<long long>(micros), static_cast<long long>(cpuMicros));
  return 0;
}

// --- in the parent -----------------------------------------------------------

struct Target {
  std::string url;
  std::string cipher;
};

std::string g_caFile;

void runFirstCall(benchmark::State& state, const Target& target, const char* caller, int threads) {
  const std::vector<std::string> argv = {testsupport::currentExecutable(), std::string(kChildFlag), caller,
                                         std::to_string(threads), target.url, target.cipher, g_caFile};
  // The test CA from the file, the system directories beside it.
  const testsupport::EnvironmentChanges environment = {{"SSL_CERT_FILE", g_caFile}};
  double cpuMillis = 0;
  for (auto _ : state) {
    auto output = testsupport::runProgram(argv, environment, testsupport::clientEnvironmentVariables(), 60);
    long long micros = 0, cpuMicros = 0;
    if (!output || std::sscanf(output->c_str(), "%lld %lld", &micros, &cpuMicros) != 2) {
      state.SkipWithError("the child's call failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(micros) / 1e6);
    cpuMillis += static_cast<double>(cpuMicros) / 1e3;
  }
  state.counters["local_cpu_ms"] = benchmark::Counter(cpuMillis, benchmark::Counter::kAvgIterations);
}

void registerFirstCall(const std::string& name, const Target& target, int threads,
                       std::vector<const char*> callers = {"get_url", "curl"}) {
  for (const char* caller : callers) {
    std::string label = name + "/" + (std::string_view(caller).starts_with("curl")
                                          ? "curl_floor" + std::string(std::string_view(caller).substr(4))
                                          : std::string(caller));
    benchmark::RegisterBenchmark(label.c_str(), [&target, caller, threads](benchmark::State& state) {
      runFirstCall(state, target, caller, threads);
    })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && argv[1] == kChildFlag) return childMain(argv);
  benchmark::Initialize(&argc, argv);
  testsupport::TempDir directory;
  testsupport::TestCertificates certificates = testsupport::makeTestCertificates(directory);
  g_caFile = certificates.caCertificate;

  const vodbridge::http::TrustSources systemSources{{"/etc/ssl/certs/ca-certificates.crt"}, {"/etc/ssl/certs"}};
  const vodbridge::http::TrustSources directoryOnly{{}, {"/etc/ssl/certs"}};
  benchmark::RegisterBenchmark("trust_store/bundle_and_directory",
                               [&](benchmark::State& state) { runTrustStoreBuild(state, systemSources); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("trust_store/directory",
                               [&](benchmark::State& state) { runTrustStoreBuild(state, directoryOnly); })
      ->Unit(benchmark::kMillisecond);

  const std::string body(kBodySize, 'c');
  auto handler = [&](const Request&) { return Response::text(200, body); };
  HttpServer plain(handler);
  HttpServer secure(handler, certificates.serverFiles());
  static const Target http{plain.url("/1k"), vodbridge::cipher::encrypt(plain.url("/1k"))};
  const std::string secureUrl = "https://localhost:" + std::to_string(secure.port()) + "/1k";
  static const Target https{secureUrl, vodbridge::cipher::encrypt(secureUrl)};
  registerFirstCall("first_call/http", http, 1);
  registerFirstCall("first_call/https", https, 1);
  registerFirstCall("first_call/https", https, 1, {"get_url_ready", "curl_ready"});
  registerFirstCall("first_call/https_8_threads", https, 8);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
