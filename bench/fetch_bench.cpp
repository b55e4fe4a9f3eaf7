// SPDX-License-Identifier: MIT
// get_url against loopback keep-alive servers, next to the floor: a plain
// libcurl loop reusing one easy handle per thread on the same URLs.
//   http1/<size>:  HTTP/1.1 to the scripted test server
//   h2/<size>:     HTTPS with HTTP/2 to nghttpd
//   new_tls:       one new TLS connection per call (the server closes each),
//                  our trust store against CAINFO holding only the test CA
//   reply_floor:   the least any reply of that size costs a host: a heap
//                  block of the body's length, the body copied in, freed
// --idle_per_origin=N changes the client's idle-connection cap (shipped: 2),
// to show what the cap costs when many threads share one server.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cipher/cipher.h"
#include "http/client.h"
#include "loopback/http_server.h"
#include "support/test_environment.h"
#include "support/test_seams.h"
#include "vodbridge.h"

namespace {

using loopback::HttpServer;
using loopback::Request;
using loopback::Response;

struct Target {
  std::string url;
  std::string cipher;  // the URL encrypted for get_url
  std::size_t size;
  bool closesEachConnection;
};

std::string g_caFile;

void runGetUrl(benchmark::State& state, const Target& target) {
  for (auto _ : state) {
    char* body = get_url(const_cast<char*>(target.cipher.c_str()));
    std::size_t length = std::strlen(body);
    free_ptr(body);
    if (length != target.size) {
      state.SkipWithError("wrong body");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

size_t appendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void runCurlFloor(benchmark::State& state, const Target& target) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, g_caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK || body.size() != target.size) {
      state.SkipWithError("floor request failed");
      break;
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
}

void runReplyFloor(benchmark::State& state, const Target& target) {
  const std::string body(target.size, 'b');
  for (auto _ : state) {
    char* reply = static_cast<char*>(std::malloc(body.size() + 1));
    std::memcpy(reply, body.data(), body.size() + 1);
    benchmark::DoNotOptimize(reply);
    std::free(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

void registerPair(const std::string& name, const Target& target, bool threaded) {
  for (auto [label, run] : {std::pair{"get_url", &runGetUrl}, std::pair{"curl_floor", &runCurlFloor},
                            std::pair{"reply_floor", &runReplyFloor}}) {
    if (run == &runReplyFloor && target.size < (std::size_t{1} << 20)) continue;
    auto* benchmark = benchmark::RegisterBenchmark((name + "/" + label).c_str(),
                                                   [run = run, &target](benchmark::State& s) { run(s, target); });
    benchmark->UseRealTime()->Threads(1);
    if (threaded) benchmark->Threads(8);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testsupport::TempDir directory;
  testsupport::TestCertificates certificates = testsupport::makeTestCertificates(directory);
  g_caFile = certificates.caCertificate;
  // Direct connections, and a trust store of the system certificate
  // directories plus the test CA.
  vodbridge::process::Settings settings;
  settings.certFile = certificates.caCertificate;
  testsupport::startWithSettings(settings);
  // The client is made here at the latest, after its environment is in place.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--idle_per_origin=")) {
      vodbridge::http::ClientLimits limits;
      limits.pool.idlePerOrigin = std::stoul(std::string(arg.substr(18)));
      vodbridge::http::HttpClient::TestSeam::setLimits(limits);
    }
  }

  const std::string small(1024, 's');
  const std::string large(50 * 1024, 'L');
  const std::string page(2'400'000, 'P');
  HttpServer http1([&](const Request& request) {
    return Response::text(200, request.target == "/1k" ? small : request.target == "/2.4m" ? page : large);
  });
  HttpServer closing(
      [&](const Request&) {
        Response response = Response::text(200, small, {"Connection: close"});
        response.then = Response::Then::kClose;
        return response;
      },
      certificates.serverFiles());
  directory.write("1k", small);
  directory.write("50k", large);
  // Without nghttpd (the build says so when it configures), no h2 pair.
  std::optional<testsupport::Http2Server> h2;
  if (testsupport::Http2Server::available()) h2.emplace(directory.path(), certificates, false, /*workers=*/4);

  auto target = [](std::string url, std::size_t size, bool closes = false) {
    return Target{url, vodbridge::cipher::encrypt(url), size, closes};
  };
  static const Target targets[] = {
      target(http1.url("/1k"), small.size()),
      target(http1.url("/50k"), large.size()),
      target(http1.url("/2.4m"), page.size()),
      target(h2 ? h2->url("/1k") : "", small.size()),
      target(h2 ? h2->url("/50k") : "", large.size()),
      target("https://localhost:" + std::to_string(closing.port()) + "/new", small.size(), true),
  };
  registerPair("http1/1KiB", targets[0], true);
  registerPair("http1/50KiB", targets[1], true);
  registerPair("http1/2.4MB", targets[2], true);
  if (h2) {
    registerPair("h2/1KiB", targets[3], true);
    registerPair("h2/50KiB", targets[4], true);
  }
  registerPair("new_tls/1KiB", targets[5], false);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
