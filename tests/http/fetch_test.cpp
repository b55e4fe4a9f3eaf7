// SPDX-License-Identifier: MIT
// The fetch step and get_url against scripted loopback servers: what reaches
// the server, how responses are read, redirects, failures, bounds, reuse and
// concurrent use. (Proxy and trust-store cases: fetch_environment_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "cipher/cipher.h"
#include "get_url/get_url.h"
#include "http/client.h"
#include "http/fetch.h"
#include "loopback/http_server.h"
#include "memory/big_block.h"
#include "memory/budget.h"
#include "memory/kept.h"
#include "support/test_environment.h"
#include "support/test_seams.h"

namespace vodbridge::http {
namespace {

using loopback::HttpServer;
using loopback::Request;
using loopback::Response;
using Status = FetchResult::Status;

// The client takes the process's settings once; this suite wants none.
const bool kStartedWithoutSettings = [] {
  testsupport::startWithSettings();
  return true;
}();

std::string getUrlOf(const std::string& address) { return get_url::getUrl(cipher::encrypt(address)); }

std::string closedPortUrl() {
  std::uint16_t port;
  {
    HttpServer server([](const Request&) { return Response::text(200, ""); });
    port = server.port();
  }
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

using testsupport::ScaledLimits;

TEST(FetchRequest, SendsExactlyTheseHeaders) {
  HttpServer server([](const Request&) { return Response::text(200, "ok"); });
  ASSERT_EQ(fetch(server.url("/plain")).body, "ok");
  std::string withCredentials = "http://Aladdin:open%20sesame@" + server.authority() + "/auth";
  ASSERT_EQ(fetch(withCredentials).body, "ok");

  std::vector<Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const Request& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("host"), server.authority());
    // The product token: our name and a three-part version, the same on every request.
    EXPECT_TRUE(std::regex_match(request.header("user-agent"), std::regex(R"(vodbridge/\d+\.\d+\.\d+)")))
        << request.header("user-agent");
    EXPECT_EQ(request.header("user-agent"), requests[0].header("user-agent"));
    EXPECT_EQ(request.header("accept-encoding"), "gzip");
    EXPECT_TRUE(request.head.starts_with("GET " + request.target + " HTTP/1.1\r\n")) << request.head;
  }
  std::vector<std::string> plain = requests[0].headerNames();
  std::vector<std::string> auth = requests[1].headerNames();
  std::sort(plain.begin(), plain.end());
  std::sort(auth.begin(), auth.end());
  EXPECT_EQ(plain, (std::vector<std::string>{"accept-encoding", "host", "user-agent"}));
  EXPECT_EQ(auth, (std::vector<std::string>{"accept-encoding", "authorization", "host", "user-agent"}));
  EXPECT_EQ(requests[1].header("authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(FetchRequest, SendsTheTargetByteForByte) {
  HttpServer server([](const Request&) { return Response::text(200, "ok"); });
  const std::pair<std::string, std::string> cases[] = {
      {"/a/../b?x=%zz", "/a/../b?x=%zz"},
      {"", "/"},
      {"?only=query", "/?only=query"},
      {"/p?", "/p?"},
      {"/./c/./d//e/", "/./c/./d//e/"},
      {"/%7e%7E%41%2F?a=b?c&d=+", "/%7e%7E%41%2F?a=b?c&d=+"},
      {"/\xc3\xa9\xff", "/\xc3\xa9\xff"},
      {"/{}|^`\"<>\\", "/{}|^`\"<>\\"},
      {"/sp ace?q=a b", "/sp%20ace?q=a%20b"},
      {"/frag#ment", "/frag"},
  };
  for (const auto& [tail, target] : cases) {
    ASSERT_EQ(fetch(server.url("") + tail).status, Status::kBody) << tail;
    EXPECT_EQ(server.requests().back().target, target) << tail;
  }
}

struct BodyCase {
  const char* name;
  Response response;
  Status status;
  std::string body;
};

TEST(FetchResponse, BodiesAsReturned) {
  const std::string page = "<html>not here</html>";
  const std::string text = std::string(5000, 'a') + "middle" + std::string(5000, 'z');
  const std::string gz = loopback::gzipCompress(text);
  const std::string junk = "\x01\x02\x03 not a coding";
  const BodyCase cases[] = {
      {"200", Response::text(200, "hello"), Status::kBody, "hello"},
      {"404 page", Response::text(404, page), Status::kBody, page},
      {"500 page", Response::text(500, page), Status::kBody, page},
      {"empty", Response::text(200, ""), Status::kBody, ""},
      {"NUL inside", Response::text(200, std::string("a\0b", 3)), Status::kBody, std::string("a\0b", 3)},
      {"chunked", Response::chunked(200, text, 777), Status::kBody, text},
      {"gzip", Response::text(200, gz, {"Content-Encoding: gzip"}), Status::kBody, text},
      {"GZip", Response::text(200, gz, {"Content-Encoding:  GZip "}), Status::kBody, text},
      {"gzip chunked", Response::chunked(200, gz, 100, {"Content-Encoding: gzip"}), Status::kBody, text},
      {"gzip two members",
       Response::text(200, loopback::gzipCompress("one,") + loopback::gzipCompress("two"),
                          {"Content-Encoding: gzip"}),
       Status::kBody, "one,two"},
      {"gzip empty body", Response::text(200, "", {"Content-Encoding: gzip"}), Status::kBody, ""},
      {"deflate passes", Response::text(200, junk, {"Content-Encoding: deflate"}), Status::kBody, junk},
      {"x-gzip passes", Response::text(200, gz, {"Content-Encoding: x-gzip"}), Status::kBody, gz},
      {"br passes", Response::text(200, junk, {"Content-Encoding: br"}), Status::kBody, junk},
      {"gzip truncated", Response::text(200, gz.substr(0, gz.size() / 2), {"Content-Encoding: gzip"}),
       Status::kReadFailed, ""},
      {"gzip trailing junk", Response::text(200, gz + "junk", {"Content-Encoding: gzip"}), Status::kReadFailed,
       ""},
      {"gzip not gzip", Response::text(200, junk, {"Content-Encoding: gzip"}), Status::kReadFailed, ""},
      {"body cut short", Response::truncated(200, text, 10), Status::kReadFailed, ""},
      {"chunked cut short",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", Response::Then::kClose},
       Status::kReadFailed, ""},
      {"reset in body", Response::truncated(200, text, 10, Response::Then::kReset), Status::kReadFailed,
       ""},
      {"302 without Location", Response::text(302, "stay"), Status::kBody, "stay"},
      {"300 with Location", Response::text(300, "choices", {"Location: /elsewhere"}), Status::kBody, "choices"},
      {"304 with Location", {"HTTP/1.1 304 Not Modified\r\nLocation: /elsewhere\r\n\r\n"}, Status::kBody, ""},
      {"305 with Location", Response::text(305, "proxy", {"Location: /elsewhere"}), Status::kBody, "proxy"},
      {"302 empty Location", Response::text(302, "stay", {"Location: "}), Status::kBody, "stay"},
      {"interim 100 first", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       Status::kBody, "ok"},
  };
  for (const BodyCase& c : cases) {
    HttpServer server([&c](const Request&) { return c.response; });
    FetchResult result = fetch(server.url("/"));
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.description;
    EXPECT_EQ(result.body, c.body) << c.name;
    EXPECT_EQ(getUrlOf(server.url("/")), c.status == Status::kBody ? c.body : "") << c.name;
  }
}

TEST(FetchResponse, RequestFailuresCarryTheDescription) {
  HttpServer silentClose([](const Request&) { return Response{"", Response::Then::kClose}; });
  FetchResult closed = fetch(silentClose.url("/x"));
  EXPECT_EQ(closed.status, Status::kRequestFailed);
  EXPECT_EQ(closed.description, "Get \"" + silentClose.url("/x") + "\": Empty reply from server");

  std::string refusedUrl = closedPortUrl();
  FetchResult refused = fetch(refusedUrl);
  EXPECT_EQ(refused.status, Status::kRequestFailed);
  EXPECT_TRUE(refused.description.starts_with("Get \"" + refusedUrl + "\": ")) << refused.description;
  EXPECT_NE(refused.description.find("Couldn't connect to server"), std::string::npos) << refused.description;
  EXPECT_EQ(getUrlOf(refusedUrl), "");

  HttpServer headCut([](const Request&) {
    return Response{"HTTP/1.1 200 OK\r\nContent-Le", Response::Then::kReset};
  });
  EXPECT_EQ(fetch(headCut.url("/")).status, Status::kRequestFailed);
}

TEST(FetchResponse, NoConnectionForAnUnusableAddress) {
  HttpServer server([](const Request&) { return Response::text(200, "ok"); });
  std::string cipher = cipher::encrypt(server.url("/"));
  std::string damaged = cipher;
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  damaged.insert(damaged.begin(), '!');
  EXPECT_EQ(get_url::getUrl(damaged), "");
  EXPECT_EQ(get_url::getUrl(""), "");
  EXPECT_EQ(getUrlOf(server.authority() + "/no-scheme"), "");
  EXPECT_EQ(getUrlOf("ftp://" + server.authority() + "/"), "");
  EXPECT_EQ(server.connectionCount(), 0u);
  EXPECT_EQ(get_url::getUrl(cipher), "ok");  // the intact cipher text does reach it
}

// "/hop/N" redirects to "/hop/N+1" with the given status until N reaches `last`.
HttpServer::Handler chain(int last, int status = 302) {
  return [last, status](const Request& request) {
    int n = std::atoi(request.target.c_str() + 5);
    if (n < last) return Response::redirect(status, "/hop/" + std::to_string(n + 1));
    return Response::text(200, "end " + std::to_string(n));
  };
}

TEST(FetchRedirects, FollowsUpToTenRequests) {
  for (int status : {301, 302, 303, 307, 308}) {
    HttpServer nine(chain(10, status));
    EXPECT_EQ(getUrlOf(nine.url("/hop/1")), "end 10") << status;  // 9 redirects, 10 requests
    EXPECT_EQ(nine.requests().size(), 10u);
    for (const Request& request : nine.requests()) EXPECT_EQ(request.method, "GET");
  }
  HttpServer ten(chain(11));
  FetchResult result = fetch(ten.url("/hop/1"));
  EXPECT_EQ(result.status, Status::kRequestFailed);
  EXPECT_EQ(result.description, "Get \"" + ten.url("/hop/11") + "\": stopped after 10 redirects");
  EXPECT_EQ(ten.requests().size(), 10u);
  EXPECT_EQ(getUrlOf(ten.url("/hop/1")), "");
}

TEST(FetchRedirects, ResolvesLocationsAndDropsRedirectBodies) {
  HttpServer other([](const Request& request) { return Response::text(200, "other " + request.target); });
  std::string otherBase = other.url("");
  HttpServer server([&](const Request& request) {
    if (request.target == "/start") return Response::redirect(302, "relative?x=1");
    if (request.target == "/relative?x=1") return Response::redirect(307, "?y=2");
    if (request.target == "/relative?y=2") return Response::redirect(301, "/a/b/../c");
    if (request.target == "/a/c") return Response::redirect(308, otherBase + "/far#frag");
    if (request.target == "/ftp") return Response::redirect(302, "ftp://example.invalid/file");
    return Response::text(404, "unexpected");
  });
  FetchResult result = fetch(server.url("/start"));
  EXPECT_EQ(result.status, Status::kBody);
  EXPECT_EQ(result.body, "other /far");

  FetchResult ftp = fetch(server.url("/ftp"));
  EXPECT_EQ(ftp.description, R"(Get "ftp://example.invalid/file": unsupported protocol scheme "ftp")");
}

TEST(FetchRedirects, RefererAndCredentialRules) {
  HttpServer elsewhere([](const Request&) { return Response::text(200, "elsewhere"); });
  std::string elsewhereUrl = elsewhere.url("/end");
  std::uint16_t port = 0;
  HttpServer server([&](const Request& request) {
    if (request.target == "/start") return Response::redirect(302, "/same");
    if (request.target == "/same") {
      return Response::redirect(302, "http://localhost:" + std::to_string(port) + "/renamed");
    }
    if (request.target == "/renamed") return Response::redirect(302, elsewhereUrl);
    return Response::text(404, "unexpected");
  });
  port = server.port();
  EXPECT_EQ(getUrlOf("http://user:pw@" + server.authority() + "/start#top"), "elsewhere");

  std::vector<Request> hops = server.requests();
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_FALSE(hops[0].hasHeader("referer"));
  EXPECT_TRUE(hops[0].hasHeader("authorization"));
  EXPECT_EQ(hops[1].header("referer"), server.url("/start"));  // no credentials, no fragment
  EXPECT_TRUE(hops[1].hasHeader("authorization"));             // same server
  EXPECT_EQ(hops[2].header("referer"), server.url("/same"));
  EXPECT_FALSE(hops[2].hasHeader("authorization"));  // another host name
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].header("referer"), "http://localhost:" + std::to_string(port) + "/renamed");
  EXPECT_FALSE(elsewhere.requests()[0].hasHeader("authorization"));  // another port
}

// An absolute Location gets only the credentials it names itself, even to
// the same server (as an https address redirected to plain http on the same
// port would be); a relative one keeps those of the address it resolves
// against. Credentials are sent as their decoded bytes, NUL included.
TEST(FetchRedirects, CredentialsGoOnlyWhereTheAddressCarriesThem) {
  std::string sameServer;
  HttpServer server([&](const Request& request) {
    if (request.target == "/start") return Response::redirect(302, sameServer + "/absolute");
    if (request.target == "/absolute") {
      return Response::redirect(302, "http://other:pw2@" + sameServer.substr(7) + "/own");
    }
    if (request.target == "/own") return Response::redirect(302, "relative");
    return Response::text(200, "done " + request.target);
  });
  sameServer = "http://" + server.authority();
  EXPECT_EQ(getUrlOf("http://user:pw@" + server.authority() + "/start"), "done /relative");
  EXPECT_EQ(getUrlOf("http://us%00er:pa%00ss@" + server.authority() + "/nul"), "done /nul");

  std::vector<Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].header("authorization"), "Basic dXNlcjpwdw==");  // user:pw
  EXPECT_FALSE(requests[1].hasHeader("authorization")) << requests[1].head;
  EXPECT_EQ(requests[2].header("authorization"), "Basic b3RoZXI6cHcy");  // other:pw2
  EXPECT_EQ(requests[3].header("authorization"), "Basic b3RoZXI6cHcy");
  EXPECT_EQ(requests[4].header("authorization"), "Basic dXMAZXI6cGEAc3M=");  // us\0er:pa\0ss
}

TEST(FetchPool, SequentialCallsReuseOneConnection) {
  HttpServer server([](const Request& request) { return Response::text(200, request.target); });
  for (int i = 0; i < 20; ++i) {
    std::string target = "/seq/" + std::to_string(i);
    ASSERT_EQ(getUrlOf(server.url(target)), target);
  }
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(FetchPool, ConnectionIdleTooLongIsNotReused) {
  ClientLimits limits;
  limits.pool.maxIdle = std::chrono::seconds(1);
  ScaledLimits scaled(limits);
  HttpServer server([](const Request&) { return Response::text(200, "ok"); });
  ASSERT_EQ(getUrlOf(server.url("/1")), "ok");
  ASSERT_EQ(getUrlOf(server.url("/2")), "ok");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_EQ(getUrlOf(server.url("/3")), "ok");
  std::vector<Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_NE(requests[2].connection, requests[1].connection);
}

TEST(FetchPool, ManyThreadsGetTheirOwnBodies) {
  HttpServer server([](const Request& request) {
    std::string body = request.target + std::string(2000 + request.target.size() * 7, '.');
    return Response::text(200, loopback::gzipCompress(body), {"Content-Encoding: gzip"});
  });
  constexpr int kThreads = 32;
  constexpr int kCalls = 100;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
        std::string expected = target + std::string(2000 + target.size() * 7, '.');
        if (getUrlOf(server.url(target)) != expected) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST(FetchBounds, SilentServerAndStalledBody) {
  ClientLimits limits;
  limits.slowWindow = std::chrono::milliseconds(1000);
  ScaledLimits scaled(limits);

  HttpServer silent([](const Request&) { return Response::stall(); });
  FetchResult beforeHead = fetch(silent.url("/"));
  EXPECT_EQ(beforeHead.status, Status::kRequestFailed);
  EXPECT_EQ(beforeHead.description, "Get \"" + silent.url("/") + "\": fewer than 1024 bytes received in 1000 ms");

  HttpServer stalled([](const Request&) {
    return Response::truncated(200, std::string(100, 'p'), 7, Response::Then::kStall);
  });
  FetchResult inBody = fetch(stalled.url("/"));
  EXPECT_EQ(inBody.status, Status::kReadFailed);
  EXPECT_EQ(inBody.body, "");
}

TEST(FetchBounds, BodySize) {
  ClientLimits limits;
  limits.maxBody = 1000;
  ScaledLimits scaled(limits);
  const std::string fits(1000, 'f');
  const std::string tooBig(1001, 'b');
  HttpServer server([&](const Request& request) {
    if (request.target == "/fits") return Response::text(200, fits);
    if (request.target == "/big") return Response::text(200, tooBig);
    if (request.target == "/big-chunked") return Response::chunked(200, tooBig, 300);
    if (request.target == "/bomb") {
      return Response::text(200, loopback::gzipCompress(std::string(100000, '0')), {"Content-Encoding: gzip"});
    }
    return Response::redirect(302, "/fits");  // a redirect's own body is bounded too
  });
  EXPECT_EQ(fetch(server.url("/fits")).body, fits);
  EXPECT_EQ(fetch(server.url("/big")).status, Status::kReadFailed);
  EXPECT_EQ(fetch(server.url("/big-chunked")).status, Status::kReadFailed);
  EXPECT_EQ(fetch(server.url("/bomb")).status, Status::kReadFailed);
  EXPECT_EQ(fetch(server.url("/redirect")).body, fits);
}

// A body of known length takes one block of that length; the thread keeps
// it (out of flight) and its next fetch reads into the same block.
TEST(FetchMemory, BodiesAreSizedOnceAndASecondFetchOnAThreadReusesTheKeptBody) {
  const std::string body(3 << 20, 'k');  // several MiB: no stop at a fixed size, no doubling
  HttpServer server([&](const Request&) { return Response::text(200, body); });
  const std::size_t inFlight = memory::memoryInFlight();
  const char* firstBlock = nullptr;
  {
    memory::MemoryClaim memory;
    FetchResult first = fetch(server.url("/"), memory);
    ASSERT_EQ(first.body, body);
    EXPECT_EQ(first.body.capacity(), memory::blockCapacity(body.size()));
    EXPECT_EQ(memory.held(), first.body.heldBytes());
    firstBlock = first.body.data();
    keepBody(std::move(first.body));
    EXPECT_EQ(memory.held(), 0u);
  }
  const std::size_t keptBefore = memory::books::thread();
  ASSERT_GE(keptBefore, body.size());
  {
    memory::MemoryClaim memory;
    FetchResult second = fetch(server.url("/"), memory);
    ASSERT_EQ(second.body, body);
    EXPECT_EQ(second.body.data(), firstBlock) << "the kept body is read into again";
    EXPECT_EQ(memory::books::thread(), keptBefore - second.body.heldBytes());
    EXPECT_EQ(memory.held(), second.body.heldBytes());
  }
  EXPECT_EQ(memory::memoryInFlight(), inFlight);

  // get_url's body is the reply block itself: one heap block of the body's
  // length and its NUL.
  memory::MemoryClaim memory;
  memory::Buffer reply = get_url::getUrl(cipher::encrypt(server.url("/")), memory);
  EXPECT_EQ(reply.storage(), memory::Storage::kReply);
  EXPECT_EQ(reply.capacity(), body.size());
  EXPECT_EQ(reply, body);
}

TEST(FetchBounds, TcpAndTlsSetUp) {
  ClientLimits limits;
  limits.tcpConnect = std::chrono::milliseconds(1000);
  limits.tlsHandshake = std::chrono::milliseconds(1000);
  ScaledLimits scaled(limits);

  testsupport::UnansweredPort unanswered;
  std::string tcpUrl = "http://127.0.0.1:" + std::to_string(unanswered.port()) + "/";
  FetchResult tcp = fetch(tcpUrl);
  EXPECT_EQ(tcp.status, Status::kRequestFailed);
  EXPECT_TRUE(tcp.description.starts_with("Get \"" + tcpUrl + "\": ")) << tcp.description;

  // A plain server waits for a request head that a TLS client never sends.
  HttpServer noHandshake([](const Request&) { return Response::text(200, "never"); });
  std::string tlsUrl = "https://127.0.0.1:" + std::to_string(noHandshake.port()) + "/";
  FetchResult tls = fetch(tlsUrl);
  EXPECT_EQ(tls.status, Status::kRequestFailed);
  EXPECT_EQ(tls.description, "Get \"" + tlsUrl + "\": TLS handshake not completed within 1000 ms");
}

}  // namespace
}  // namespace vodbridge::http
