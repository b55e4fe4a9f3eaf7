// Servers, TLS peers and proxies that misbehave on purpose, through the two
// fetching exports: each fault gives exactly its reply (get_url the empty
// string; api_json 1001 with the description, or 1002), uses no memory to
// speak of, and the next call to the same host works.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/client.h"
#include "memory/budget.h"
#include "loopback/http_server.h"
#include "scaled_limits.h"
#include "process_stats.h"
#include "test_environment.h"
#include "reply.h"
#include "vodbridge.h"

namespace vodbridge {
namespace {

using loopback::HttpServer;
using loopback::Request;
using loopback::Response;
using Then = Response::Then;

using testsupport::takeReply;

std::string encrypted(std::string text) { return takeReply(core_encrypt(text.data())); }

std::string getUrlOf(const std::string& address) {
  std::string cipher = encrypted(address);
  return takeReply(get_url(cipher.data()));
}

constexpr const char* kQuery = "?ac=videolist&t=1&pg=2&h=&ids=&wd=";

std::string apiJsonOf(const std::string& base) {
  std::string cipher = encrypted(base);
  char t[] = "1", pg[] = "2", h[] = "";
  return takeReply(api_json(cipher.data(), t, pg, h));
}

// The client reads its environment once per process, so calls that depend
// on it run in a child: this binary again, with kChildFlag and a list of
// "get" / "api" and address pairs. The child answers each call's reply, each
// followed by a NUL byte; nullopt if the child failed.
constexpr std::string_view kChildFlag = "--calls-in-child";

struct Call {
  std::string kind;  // "get": get_url of the address; "api": api_json of the base
  std::string address;
};

std::optional<std::vector<std::string>> repliesInChild(const testsupport::EnvironmentChanges& environment,
                                                       const std::vector<Call>& calls) {
  std::vector<std::string> argv = {testsupport::currentExecutable(), std::string(kChildFlag)};
  for (const Call& call : calls) {
    argv.push_back(call.kind);
    argv.push_back(call.address);
  }
  auto output = testsupport::runProgram(argv, environment, testsupport::clientEnvironmentVariables());
  if (!output) return std::nullopt;
  std::vector<std::string> replies;
  std::string_view rest = *output;
  for (std::size_t end; (end = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    replies.emplace_back(rest.substr(0, end));
  }
  if (replies.size() != calls.size()) return std::nullopt;
  return replies;
}

// ASCII text as the reply writer writes it inside a string.
std::string asWritten(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

std::string requestFailedPrefix(const std::string& address) {
  return "{\"code\":1001,\"msg\":\"HTTP请求失败: Get \\\"" + asWritten(address) + "\\\": ";
}

const std::string kReadFailedReply = "{\"code\":1002,\"msg\":\"读取响应失败\"}";

// What a healthy catalogue server answers, and the reply it makes.
const std::string kCatalogueBody = R"({"page":1,"list":[{"dl":{"a":"x"}}]})";

std::string catalogueReply(const std::string& fullUrl) {
  return R"({"code":1,"data":[{"dl":{"a":"x"},"vod_play_from":"a","vod_play_note":"$$$",)"
         R"("vod_play_server":"no$$$","vod_play_url":"x"}],"msg":"json","page":{"page":1,)"
         R"("pagecount":null,"pagesize":null,"recordcount":null,"url":")" +
         asWritten(fullUrl) + "\"}}";
}

// The next calls to a host after a fault: both exports still get through.
void expectHealthy(const std::string& base, const std::string& name) {
  EXPECT_EQ(getUrlOf(base + "/fine"), kCatalogueBody) << name;
  EXPECT_EQ(apiJsonOf(base + "/fine"), catalogueReply(base + "/fine" + kQuery)) << name;
}

using testsupport::ScaledLimits;

struct Fault {
  const char* name;
  std::function<Response(const Request&)> respond;
  bool afterHead;     // a read failure (1002) rather than a request failure (1001)
  std::string cause;  // a request failure's exact cause; empty: the client's own words
};

Response raw(std::string bytes, Then then = Then::kClose) { return {std::move(bytes), then}; }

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
      {"chunk size overflows",
       [=](auto&) { return raw(chunked + "fffffffffffffffff1\r\nabc\r\n0\r\n\r\n"); }, true, ""},
      {"status code not a number",
       [](auto&) { return raw("HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok"); }, false, ""},
      {"no status line at all", [](auto&) { return raw("hello there\r\n\r\n"); }, false, ""},
      {"head over the client's limit",
       [](auto&) {
         return raw("HTTP/1.1 200 OK\r\nX-Filler: " + std::string(400 << 10, 'h') +
                    "\r\nContent-Length: 2\r\n\r\nok");
       },
       false, ""},
      {"redirect loop to itself", [](const Request& r) { return Response::redirect(302, r.target); },
       false, "stopped after 10 redirects"},
      {"gzip bomb", [=](auto&) { return Response::text(200, bombBody, {"Content-Encoding: gzip"}); }, true,
       ""},
      {"accepts and never answers", [](auto&) { return Response::stall(); }, false,
       "fewer than 1024 bytes received in 1000 ms"},
      {"drips the body",
       [](auto&) {
         return Response::drip("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'd'),
                                   64, std::chrono::milliseconds(100));
       },
       true, ""},
      // Each answer is quick enough, but the call as a whole is not.
      {"redirects to itself, slowly",
       [=](const Request& r) {
         return Response::drip("HTTP/1.1 302 Found\r\nLocation: " + r.target + "\r\n" + padding +
                                       "\r\nContent-Length: 0\r\n\r\n",
                                   300, std::chrono::milliseconds(150), Then::kKeepOpen);
       },
       false, "not completed within 3000 ms, redirects included"},
      {"trailers far past the head limit", [=](auto&) { return raw(longTrailers); }, true, ""},
      {"stalls inside the body",
       [](auto&) { return raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", Then::kStall); }, true, ""},
  };
}

TEST(FaultInjection, EachServerFaultGivesItsReplyAndTheHostStaysUsable) {
  ClientLimits limits;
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

// TLS peers the client must refuse. The trust store is read once per process,
// so each runs in a child that trusts only the test CA.
class TlsFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new testsupport::TempDir();
    ca_ = new testsupport::TestCertificates(testsupport::makeTestCertificates(*directory_));
    std::filesystem::create_directory(directory_->file("empty"));
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete directory_;
  }

  static testsupport::EnvironmentChanges trustingTestCa() {
    return {{"SSL_CERT_FILE", ca_->caCertificate}, {"SSL_CERT_DIR", directory_->file("empty")}};
  }

  static testsupport::TempDir* directory_;
  static testsupport::TestCertificates* ca_;
};

testsupport::TempDir* TlsFaults::directory_ = nullptr;
testsupport::TestCertificates* TlsFaults::ca_ = nullptr;

TEST_F(TlsFaults, RefusedPeersGiveTheirRepliesAndAGoodPeerStillWorks) {
  loopback::TlsFiles tls10 = ca_->serverFiles();
  tls10.onlyVersion = TLS1_VERSION;
  struct Case {
    const char* name;
    loopback::TlsFiles files;
    std::string causeStart;  // the client's own words, as far as they are stable
  };
  const Case cases[] = {
      {"speaks only TLS 1.0", tls10, ""},
      {"expired certificate",
       testsupport::issueServerCertificate(*directory_, *ca_, "expired", -1, "DNS:localhost,IP:127.0.0.1"),
       "SSL certificate problem: certificate has expired"},
      {"certificate for another name",
       testsupport::issueServerCertificate(*directory_, *ca_, "wrong-name", 3, "DNS:elsewhere.example"),
       "SSL: no alternative certificate subject name matches"},
  };
  for (const Case& c : cases) {
    HttpServer good([](const Request&) { return Response::text(200, kCatalogueBody); },
                        ca_->serverFiles());
    const std::string goodBase = "https://localhost:" + std::to_string(good.port());
    HttpServer bad([](const Request&) { return Response::text(200, kCatalogueBody); }, c.files);
    const std::string badBase = "https://127.0.0.1:" + std::to_string(bad.port());
    const auto replies = repliesInChild(
        trustingTestCa(),
        {{"get", badBase + "/"}, {"api", badBase + "/"}, {"get", goodBase + "/"}, {"get", badBase + "/"}});
    ASSERT_TRUE(replies) << c.name << ": the child process failed";
    const std::string prefix = requestFailedPrefix(badBase + "/" + kQuery);
    EXPECT_EQ((*replies)[0], "") << c.name << ": get_url gave a body";
    EXPECT_TRUE((*replies)[1].starts_with(prefix + c.causeStart)) << c.name << ": " << (*replies)[1];
    EXPECT_EQ((*replies)[2], kCatalogueBody) << c.name << ": the good peer failed afterwards";
    EXPECT_EQ((*replies)[3], "") << c.name << ": the second get_url gave a body";
  }
}

// A certificate whose only host name is its Common Name: refused by name,
// the same server with a proper certificate still works.
TEST_F(TlsFaults, ACertificateWithOnlyACommonNameIsRefused) {
  const loopback::TlsFiles commonNameOnly =
      testsupport::issueServerCertificate(*directory_, *ca_, "common-name-only", 3, "");
  HttpServer bad([](const Request&) { return Response::text(200, kCatalogueBody); }, commonNameOnly);
  HttpServer good([](const Request&) { return Response::text(200, kCatalogueBody); },
                      ca_->serverFiles());
  const std::string badBase = "https://localhost:" + std::to_string(bad.port());  // the Common Name
  const std::string goodBase = "https://localhost:" + std::to_string(good.port());
  const auto replies =
      repliesInChild(trustingTestCa(), {{"get", badBase + "/"}, {"api", badBase + "/"}, {"get", goodBase + "/"}});
  ASSERT_TRUE(replies) << "the child process failed";
  EXPECT_EQ((*replies)[0], "");
  EXPECT_EQ((*replies)[1], requestFailedPrefix(badBase + "/" + kQuery) +
                               "SSL: certificate has no subject alternative name (the host name is not checked "
                               "against the Common Name)\"}");
  EXPECT_EQ((*replies)[2], kCatalogueBody);
}

// A proxy taken from the environment (read once per process: children again).
TEST(ProxyFaults, ARefusingProxyFailsTheRequestAndDirectCallsStillWork) {
  HttpServer origin([](const Request&) { return Response::text(200, kCatalogueBody); });
  HttpServer closing([](const Request&) { return raw("", Then::kClose); });
  HttpServer noTunnels([](const Request&) { return Response::text(403, "no tunnels here"); });
  std::string closedPort;
  {
    HttpServer gone([](const Request&) { return Response::text(200, ""); });
    closedPort = gone.authority();
  }
  // curl resolves *.localhost to loopback itself; unlike loopback, such a
  // name is not exempt from the proxy.
  const std::string far = "http://far.localhost:" + std::to_string(origin.port());
  const std::string farSecure = "https://far.localhost:" + std::to_string(origin.port());
  struct Case {
    const char* name;
    testsupport::EnvironmentChanges environment;
    std::string base;
  };
  const Case cases[] = {
      {"nothing listens at the proxy", {{"HTTP_PROXY", closedPort}}, far},
      {"the proxy closes without answering", {{"HTTP_PROXY", closing.authority()}}, far},
      {"the proxy refuses the tunnel", {{"HTTPS_PROXY", noTunnels.authority()}}, farSecure},
  };
  for (const Case& c : cases) {
    const auto replies =
        repliesInChild(c.environment, {{"get", c.base + "/"}, {"api", c.base + "/"}, {"get", origin.url("/")}});
    ASSERT_TRUE(replies) << c.name << ": the child process failed";
    const std::string prefix = requestFailedPrefix(c.base + "/" + kQuery);
    EXPECT_EQ((*replies)[0], "") << c.name << ": get_url gave a body";
    EXPECT_TRUE((*replies)[1].starts_with(prefix) && (*replies)[1].size() > prefix.size() + 2)
        << c.name << ": " << (*replies)[1];
    // Loopback goes direct: the same server is still reachable.
    EXPECT_EQ((*replies)[2], kCatalogueBody) << c.name << ": the direct call failed afterwards";
  }
}

// A proxy setting that curl cannot use: its words repeat the setting, never
// with the password in it.
TEST(ProxyFaults, AnUnusableProxySettingShowsNoPassword) {
  HttpServer origin([](const Request&) { return Response::text(200, kCatalogueBody); });
  const std::string far = "http://far.localhost:" + std::to_string(origin.port());
  struct Case {
    std::string proxy;
    std::string cause;
  };
  const Case cases[] = {
      {"socks9://user:secret@127.0.0.1:9", "Unsupported proxy scheme for 'socks9://user:***@127.0.0.1:9'"},
      {"http://user:secret@[::1", "Unsupported proxy syntax in 'http://user:***@[::1'"},
      {"user:sec/ret@127.0.0.1:99999", "Unsupported proxy syntax in 'http://user:***@127.0.0.1:99999'"},
  };
  for (const Case& c : cases) {
    const auto replies =
        repliesInChild({{"HTTP_PROXY", c.proxy}}, {{"get", far + "/"}, {"api", far + "/"}, {"get", origin.url("/")}});
    ASSERT_TRUE(replies) << c.proxy << ": the child process failed";
    EXPECT_EQ((*replies)[0], "") << c.proxy;
    EXPECT_EQ((*replies)[1], requestFailedPrefix(far + "/" + kQuery) + asWritten(c.cause) + "\"}") << c.proxy;
    EXPECT_EQ((*replies)[2], kCatalogueBody) << c.proxy << ": the direct call failed afterwards";
  }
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
    EXPECT_EQ(memoryInFlight(), 0u);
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
}  // namespace vodbridge

// As a child: make the calls named on the command line. Otherwise the tests.
int main(int argc, char** argv) {
  if (argc >= 2 && argv[1] == vodbridge::kChildFlag) {
    for (int i = 2; i + 1 < argc; i += 2) {
      const std::string_view kind = argv[i];
      const std::string reply = kind == "get" ? vodbridge::getUrlOf(argv[i + 1]) : vodbridge::apiJsonOf(argv[i + 1]);
      std::fwrite(reply.data(), 1, reply.size(), stdout);
      std::fputc('\0', stdout);
    }
    return 0;
  }
  // The tests here expect direct connections, whatever this shell has set.
  testsupport::clearClientEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
