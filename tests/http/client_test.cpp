// SPDX-License-Identifier: MIT
// The process-wide client: what it needs of libcurl, and its first use.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http/client.h"
#include "http/fetch.h"
#include "loopback/http_server.h"
#include "support/test_environment.h"
#include "support/test_seams.h"

namespace vodbridge::http {
namespace {

using loopback::HttpServer;
using loopback::Request;
using loopback::Response;

TEST(ClientStartup, LibcurlsTlsMustBeOpenSsl) {
  const std::pair<const char*, std::string> cases[] = {
      {"OpenSSL/3.0.11", ""},
      {"OpenSSL/1.1.1w", ""},
      {"OpenSSL/3.0.11 (GnuTLS/3.7.9)", ""},  // several built in, OpenSSL in use
      {"(OpenSSL/3.0.11) GnuTLS/3.7.9",
       "HTTP client unavailable: libcurl uses (OpenSSL/3.0.11) GnuTLS/3.7.9, not OpenSSL"},
      {"GnuTLS/3.7.9", "HTTP client unavailable: libcurl uses GnuTLS/3.7.9, not OpenSSL"},
      {"", "HTTP client unavailable: libcurl uses no TLS library, not OpenSSL"},
      {nullptr, "HTTP client unavailable: libcurl uses no TLS library, not OpenSSL"},
  };
  for (const auto& [version, problem] : cases) {
    EXPECT_EQ(tlsBackendProblem(version), problem) << (version != nullptr ? version : "null");
  }
  // This process's libcurl is one the client can use.
  EXPECT_EQ(HttpClient::instance().startupProblem(), "");
}

// The client is made by whichever thread comes first; many at once must all
// get the one client and a working request. Nothing else in this process
// has used the client before.
TEST(ClientFirstUse, ConcurrentFirstCallsShareOneWorkingClient) {
  HttpServer server([](const Request& request) { return Response::text(200, request.target); });
  constexpr int kThreads = 16;
  std::barrier start(kThreads);
  std::vector<FetchResult> results(kThreads);
  std::vector<HttpClient*> clients(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = fetch(server.url("/" + std::to_string(i)));
      clients[i] = &HttpClient::instance();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i].status, FetchResult::Status::kBody) << results[i].description;
    EXPECT_EQ(results[i].body, "/" + std::to_string(i));
    EXPECT_EQ(clients[i], clients[0]);
  }
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace vodbridge::http
