// SPDX-License-Identifier: MIT
// Servers that misbehave on purpose, through the two fetching exports: each
// fault gives exactly its reply (get_url the empty string; api_json 1001
// with the description, or 1002), uses no memory to speak of, and the next
// call to the same host works. TLS peers and proxies: peer_fault_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fault_calls.h"
#include "http/client.h"
#include "loopback/http_server.h"
#include "memory/budget.h"
#include "support/process_stats.h"
#include "support/test_environment.h"
#include "support/test_seams.h"

namespace vodbridge::faults {
namespace {

using loopback::HttpServer;
using loopback::Request;
using loopback::Response;
using Then = Response::Then;

using testsupport::ScaledLimits;

struct Fault {
  const char* name;
  std::function<Response(const Request&)> respond;
  bool afterHead;     // a read failure (1002) rather than a request failure (1001)
  std::string cause;  // a request failure's exact cause; empty: the client's own words
};

std::vector<Fault> faults() {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string bombBody = loopback::gzipCompress(std::string(std::size_t{64} << 20, '\0'));
  // Trailers 64 times the (scaled) head limit, then a proper end.
  std::string longTrailers = chunked + "2\r\nok\r\n0\r\n";
  while (longTrailers.size() < (std::size_t{4} << 20)) longTrailers += "X-Trailer: " + std::string(1000, 't') + "\r\n";
  longTrailers += "\r\n";
  const std::string padding = "X-Padding: " + std::string(1100, 'p');
  return {
      {"reset before the head", [](auto&) { return raw("", Then::kReset); }, false, ""},
      {"reset after the head",
       [](auto&) { return raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", Then::kReset); }, true, ""},
      {"reset inside the body",
       [](auto&) { return raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", Then::kReset); }, true, ""},
      {"close inside a chunk", [=](auto&) { return raw(chunked + "10\r\nonly"); }, true, ""},
      {"chunk size not hex", [=](auto&) { return raw(chunked + "zz\r\nabc\r\n0\r\n\r\n"); }, true, ""},
      {"negative chunk size", [=](auto&) { return raw(chunked + "-5\r\nabcde\r\n0\r\n\r\n"); }, true, ""},
      {"chunk size overflows", [=](auto&) { return raw(chunked + "fffffffffffffffff1\r\nabc\r\n0\r\n\r\n"); }, true,
       ""},
      {"status code not a number", [](auto&) { return raw("HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok"); }, false,
       ""},
      {"no status line at all", [](auto&) { return raw("hello there\r\n\r\n"); }, false, ""},
      {"head over the client's limit",
       [](auto&) {
         return raw("HTTP/1.1 200 OK\r\nX-Filler: " + std::string(400 << 10, 'h') + "\r\nContent-Length: 2\r\n\r\nok");
       },
       false, ""},
      {"redirect loop to itself", [](const Request& r) { return Response::redirect(302, r.target); }, false,
       "stopped after 10 redirects"},
      {"gzip bomb", [=](auto&) { return Response::text(200, bombBody, {"Content-Encoding: gzip"}); }, true, ""},
      {"accepts and never answers", [](auto&) { return Response::stall(); }, false,
       "fewer than 1024 bytes received in 1000 ms"},
      {"drips the body",
       [](auto&) {
         return Response::drip("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'd'), 64,
                               std::chrono::milliseconds(100));
       },
       true, ""},
      // Each answer is quick enough, but the call as a whole is not.
      {"redirects to itself, slowly",
       [=](const Request& r) {
         return Response::drip(
             "HTTP/1.1 302 Found\r\nLocation: " + r.target + "\r\n" + padding + "\r\nContent-Length: 0\r\n\r\n", 300,
             std::chrono::milliseconds(150), Then::kKeepOpen);
       },
       false, "not completed within 3000 ms, redirects included"},
      {"trailers far past the head limit", [=](auto&) { return raw(longTrailers); }, true, ""},
      {"stalls inside the body",
       [](auto&) { return raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", Then::kStall); }, true, ""},
  };
}

TEST(FaultInjection, EachServerFaultGivesItsReplyAndTheHostStaysUsable) {
  http::ClientLimits limits;
  limits.slowWindow = std::chrono::milliseconds(1000);
  limits.wholeCall = std::chrono::milliseconds(3000);
  limits.maxHead = std::size_t{64} << 10;
  limits.maxBody = std::size_t{1} << 20;
  ScaledLimits scaled(limits);

  for (const Fault& fault : faults()) {
    HttpServer server([&](const Request& request) {
      if (request.target.starts_with("/fault")) return fault.respond(request);
      return Response::text(200, kCatalogueBody);
    });
    const std::string base = server.url("");
    expectHealthy(base, fault.name);  // a pooled connection is waiting when the fault comes

    const std::size_t residentBefore = testsupport::residentBytes();
    ASSERT_TRUE(testsupport::resetPeakResident());
    EXPECT_EQ(getUrlOf(base + "/fault"), "") << fault.name;
    const std::string reply = apiJsonOf(base + "/fault");
    const std::size_t peakGrowth = testsupport::peakGrowthOver(residentBefore);
    if (testsupport::kResidentSizesMeaningful) {
      EXPECT_LT(peakGrowth, std::size_t{8} << 20) << fault.name << ": " << peakGrowth << " bytes";
    }

    if (fault.afterHead) {
      EXPECT_EQ(reply, kReadFailedReply) << fault.name;
    } else {
      const std::string prefix = requestFailedPrefix(base + "/fault" + kQuery);
      EXPECT_TRUE(reply.starts_with(prefix)) << fault.name << ": " << reply;
      if (fault.cause.empty()) {
        EXPECT_GT(reply.size(), prefix.size() + 2) << fault.name << ": no cause";
      } else {
        EXPECT_EQ(reply, prefix + fault.cause + "\"}") << fault.name;
      }
    }
    expectHealthy(base, fault.name);
  }
}

// A redirect to an address with invisible characters in it: the message
// shows them escaped. A control byte in a fragment, which is never sent, is
// no reason to refuse an address.
TEST(FaultInjection, AddressesInMessagesShowInvisibleCharacters) {
  const std::string hidden = "ftp://h/a\xc2\xa0\xef\xbb\xbf\xee\x80\x80\xe2\x80\xa8z";
  HttpServer server([&](const Request& request) {
    if (request.target.starts_with("/fault")) return Response::redirect(302, hidden);
    return Response::text(200, kCatalogueBody);
  });
  const std::string base = server.url("");
  EXPECT_EQ(getUrlOf(base + "/fault"), "");
  EXPECT_EQ(apiJsonOf(base + "/fault"),
            R"({"code":1001,"msg":"HTTP请求失败: Get \"ftp://h/a\\u00a0\\ufeff\\ue000\\u2028z\": )"
            R"(unsupported protocol scheme \"ftp\""})");
  EXPECT_EQ(getUrlOf(base + "/fine#\x01\x7f"), kCatalogueBody);
  EXPECT_EQ(server.requests().back().target, "/fine");
  expectHealthy(base, "after the redirect");
}

// A server whose answers would take more memory than the (scaled) budget: the
// call that would cross it fails as a read failure, the calls around it go
// on, and every byte claimed comes back.
TEST(MemoryBudget, ACallThatWouldCrossTheBudgetFailsAndTheOthersGoOn) {
  // 3 MiB of records whose play addresses the reply repeats: fetched with its
  // copy for the host it fits in 8 MiB, reshaped it does not.
  std::string page = R"({"page":1,"list":[)";
  while (page.size() < (std::size_t{3} << 20)) page += R"({"dl":{"a":")" + std::string(200, 'u') + R"("}},)";
  page.back() = ']';
  page += '}';
  const std::string huge(std::size_t{12} << 20, 'h');
  HttpServer server([&](const Request& request) {
    if (request.target.starts_with("/page")) return Response::text(200, page);
    if (request.target.starts_with("/huge")) return Response::text(200, huge);
    return Response::text(200, kCatalogueBody);
  });
  const std::string base = server.url("");
  {
    testsupport::ScaledMemoryBudget budget(std::size_t{8} << 20);
    EXPECT_EQ(getUrlOf(base + "/huge"), "");
    EXPECT_EQ(apiJsonOf(base + "/huge"), kReadFailedReply);
    EXPECT_EQ(getUrlOf(base + "/page"), page);
    EXPECT_EQ(apiJsonOf(base + "/page"), kReadFailedReply);
    expectHealthy(base, "under the budget");
    EXPECT_EQ(memory::memoryInFlight(), 0u);
  }
  // The same budget from the environment, which is read once: in a child.
  const auto replies = repliesInChild({{"VODBRIDGE_MEMORY_BUDGET", "8M"}},
                                      {{"get", base + "/huge"}, {"api", base + "/page"}, {"get", base + "/fine"}});
  ASSERT_TRUE(replies) << "the child process failed";
  EXPECT_EQ((*replies)[0], "");
  EXPECT_EQ((*replies)[1], kReadFailedReply);
  EXPECT_EQ((*replies)[2], kCatalogueBody);
}

}  // namespace
}  // namespace vodbridge::faults

int main(int argc, char** argv) { return vodbridge::faults::runFaultTests(argc, argv); }
