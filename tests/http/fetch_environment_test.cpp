// SPDX-License-Identifier: MIT
// What the client takes from the environment (proxies, trusted certificates,
// TLS key logging) and TLS and HTTP/2 towards servers. The client reads its
// environment once per process, so every case runs in a child process of
// its own (this binary run again); the servers run here in the parent.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "http/fetch.h"
#include "loopback/http_server.h"
#include "support/test_environment.h"

namespace vodbridge::http {
namespace {

using testsupport::EnvironmentChanges;
using loopback::HttpServer;
using loopback::Request;
using loopback::Response;

// "body:<body>", "request failed:<description>" or "read failed".
std::string outcome(const FetchResult& result) {
  // The children print this text and the parent compares it, so its prefixes are part of what the
  // tests expect. The switch has no default; "?" is reached by a status outside the three cases.
  switch (result.status) {
    case FetchResult::Status::kBody: return "body:" + std::string(result.body.view());
    case FetchResult::Status::kRequestFailed: return "request failed:" + result.description;
    case FetchResult::Status::kReadFailed: return "read failed";
  }
  return "?";
}

// Shared by fetchInChild(), which passes it, and main(), which looks for it to choose between
// fetching and running the tests.
constexpr std::string_view kChildFlag = "--fetch-in-child";

// fetch(address), `times` in a row, in a child whose client environment is
// exactly `environment`; the outcome of the last.
std::string fetchInChild(const EnvironmentChanges& environment, const std::string& address, int times = 1) {
  // The program name and these three arguments make the argc of 4 that main() checks. The last
  // argument lists the variables that the client reads, so that the parent's own settings don't
  // reach the child.
  auto result = testsupport::runProgram(
      {testsupport::currentExecutable(), std::string(kChildFlag), address, std::to_string(times)}, environment,
      testsupport::clientEnvironmentVariables());
  // This text matches no expected outcome, so a child that couldn't be run fails the test that
  // started it.
  return result.value_or("child process failed");
}

// Holds what the tests share: a temporary directory and two sets of certificates, made once for
// the whole suite and not changed by the tests. Servers belong to the single tests.
class FetchEnvironmentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new testsupport::TempDir();
    certificates_ = new testsupport::TestCertificates(testsupport::makeTestCertificates(*directory_));
    // A second authority that signed none of the servers' certificates, for the case where the
    // client trusts the wrong one.
    otherCa_ = new testsupport::TestCertificates(testsupport::makeTestCertificates(*directory_, "other"));
    std::filesystem::create_directory(directory_->file("empty"));
  }
  static void TearDownTestSuite() {
    // Deleted in reverse order of creation, the directory last, because the certificates are files
    // made in it.
    delete otherCa_;
    delete certificates_;
    delete directory_;
  }

  // Trusts only the test CA.
  static EnvironmentChanges trustingTestCa() {
    // SSL_CERT_DIR is pointed at an empty directory so that no certificates from a default
    // directory are added to the test CA.
    return {{"SSL_CERT_FILE", certificates_->caCertificate}, {"SSL_CERT_DIR", directory_->file("empty")}};
  }

  static testsupport::TempDir* directory_;
  static testsupport::TestCertificates* certificates_;
  static testsupport::TestCertificates* otherCa_;
};

testsupport::TempDir* FetchEnvironmentTest::directory_ = nullptr;
testsupport::TestCertificates* FetchEnvironmentTest::certificates_ = nullptr;
testsupport::TestCertificates* FetchEnvironmentTest::otherCa_ = nullptr;

TEST_F(FetchEnvironmentTest, TrustStoreSources) {
  HttpServer server([](const Request&) { return Response::text(200, "secure"); },
                        certificates_->serverFiles());
  // The same server reached by host name and by IP address, so the certificate has to be accepted
  // for both.
  std::string byName = "https://localhost:" + std::to_string(server.port()) + "/";
  std::string byIp = server.url("/");

  std::string plainNamed = directory_->file("plain");
  std::filesystem::create_directory(plainNamed);
  // The file name has spaces and isn't the subject hash by which OpenSSL looks up files in a
  // certificate directory. The CA is found here only if the client reads the directory's files
  // whatever they are called.
  std::filesystem::copy_file(certificates_->caCertificate, plainNamed + "/my test authority.txt");

  struct Case {
    const char* name;
    EnvironmentChanges environment;
    std::string address;
    bool trusted;
  };
  // Never created: the cases that use it get their trust from SSL_CERT_DIR alone.
  const std::string missing = directory_->file("missing.pem");
  const Case cases[] = {
      {"SSL_CERT_FILE, by name", trustingTestCa(), byName, true},
      {"SSL_CERT_FILE, by IP", trustingTestCa(), byIp, true},
      {"SSL_CERT_DIR with a plainly named CA file",
       {{"SSL_CERT_FILE", missing}, {"SSL_CERT_DIR", plainNamed}}, byName, true},
      {"SSL_CERT_DIR list, CA in the second",
       {{"SSL_CERT_FILE", missing}, {"SSL_CERT_DIR", directory_->file("empty") + ":" + plainNamed}}, byName, true},
      // A trusted certificate ends the chain wherever it stands in it: the
      // server's own certificate, trusted without its CA, is enough.
      {"the server's certificate alone (partial chain)",
       {{"SSL_CERT_FILE", certificates_->serverCertificate}, {"SSL_CERT_DIR", directory_->file("empty")}}, byName,
       true},
      {"unknown CA", {{"SSL_CERT_FILE", otherCa_->caCertificate}, {"SSL_CERT_DIR", directory_->file("empty")}},
       byName, false},
      {"system store only", {}, byName, false},
  };
  for (const Case& c : cases) {
    std::string result = fetchInChild(c.environment, c.address);
    if (c.trusted) {
      EXPECT_EQ(result, "body:secure") << c.name;
    } else {
      // Compares just the start of the message, since the reason after it depends on what the TLS
      // library reports.
      EXPECT_TRUE(result.starts_with("request failed:Get \"" + c.address + "\": SSL certificate problem"))
          << c.name << ": " << result;
    }
  }
}

TEST_F(FetchEnvironmentTest, NoTlsSecretsInTheKeyLogFile) {
  HttpServer server([](const Request&) { return Response::text(200, "secure"); },
                        certificates_->serverFiles());
  std::string keyLog = directory_->file("keys.log");
  EnvironmentChanges environment = trustingTestCa();
  environment.emplace_back("SSLKEYLOGFILE", keyLog);
  // The body has to arrive first: without a completed handshake there would be no secrets to log,
  // and an empty log would prove nothing.
  EXPECT_EQ(fetchInChild(environment, "https://localhost:" + std::to_string(server.port()) + "/"), "body:secure");
  std::error_code error;
  auto size = std::filesystem::file_size(keyLog, error);
  // Either outcome is accepted: no file, where file_size() sets error instead of throwing, or a
  // file that was created and left empty.
  EXPECT_TRUE(error || size == 0) << "key log holds " << size << " bytes";
}

TEST_F(FetchEnvironmentTest, Http2IsNegotiatedAndCarriesTheSameRequest) {
  if (!testsupport::Http2Server::available()) GTEST_SKIP() << "nghttpd was not found when the build was configured";
  testsupport::TempDir docroot;
  docroot.write("hello.txt", "hello over h2");
  testsupport::Http2Server server(docroot.path(), *certificates_, /*verbose=*/true);
  // "%zz" is no valid percent escape, so it shows whether the address is passed on unaltered. The
  // three fetches run in one child, because a connection can be reused only within a process.
  EXPECT_EQ(fetchInChild(trustingTestCa(), server.url("/hello.txt?x=%zz"), 3), "body:hello over h2");

  // nghttpd speaks only h2 and logs each received header as "recv (stream_id=1) name: value".
  std::string log = server.output();
  std::vector<std::string> received;
  std::set<std::string> connections;  // nghttpd's "[id=N]" of each request header line
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = line.find("recv (stream_id=");
    // Keeps the lines that carry a single header field and skips the rest of the log, including
    // lines about whole HEADERS frames.
    if (at == std::string::npos || line.find("HEADERS") != std::string::npos) continue;
    // Cuts the line after its first bracket, giving for example "[id=1]". The set keeps each such
    // prefix once, so its size is the number of connections used.
    connections.insert(line.substr(0, line.find(']') + 1));
    // Steps over ") ", which leaves the "name: value" text that has() compares in full.
    std::size_t start = line.find(") ", at);
    if (start != std::string::npos) received.push_back(line.substr(start + 2));
  }
  auto has = [&](const std::string& header) {
    return std::find(received.begin(), received.end(), header) != received.end();
  };
  EXPECT_TRUE(has(":method: GET")) << log;
  EXPECT_TRUE(has(":path: /hello.txt?x=%zz")) << log;
  EXPECT_TRUE(has(":authority: localhost:" + std::to_string(server.port()))) << log;
  EXPECT_TRUE(has("accept-encoding: gzip")) << log;
  EXPECT_TRUE(std::any_of(received.begin(), received.end(),
                          [](const std::string& h) { return h.starts_with("user-agent: vodbridge/"); }))
      << log;
  for (const std::string& header : received) {
    // The colon matters: without it, the expected accept-encoding header would match too. The host
    // is checked above as :authority, which takes the place of the Host header in HTTP/2.
    EXPECT_FALSE(header.starts_with("accept:")) << header;
    EXPECT_FALSE(header.starts_with("host:")) << header;
  }
  // Three calls over one connection.
  EXPECT_EQ(std::count(received.begin(), received.end(), ":method: GET"), 3) << log;
  EXPECT_EQ(connections.size(), 1u) << log;
}

TEST_F(FetchEnvironmentTest, RefererLeftOutFromHttpsToHttp) {
  // This server comes first because its address goes into the redirect that the secure server
  // sends.
  HttpServer plain([](const Request&) { return Response::text(200, "plain"); });
  std::string plainUrl = plain.url("/landing");
  HttpServer secure(
      [&](const Request& request) {
        if (request.target == "/to-plain") return Response::redirect(302, plainUrl);
        return Response::text(200, "secure");
      },
      certificates_->serverFiles());
  std::string secureUrl = "https://localhost:" + std::to_string(secure.port());
  EXPECT_EQ(fetchInChild(trustingTestCa(), secureUrl + "/to-plain"), "body:plain");
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_FALSE(plain.requests()[0].hasHeader("referer"));

  // The opposite direction: from http to https the Referer is sent, with the full address of the
  // redirecting page. The secure server already holds the earlier /to-plain request, hence back()
  // below.
  HttpServer upgrade([&](const Request&) { return Response::redirect(301, secureUrl + "/final"); });
  EXPECT_EQ(fetchInChild(trustingTestCa(), upgrade.url("/up")), "body:secure");
  EXPECT_EQ(secure.requests().back().header("referer"), upgrade.url("/up"));
}

TEST_F(FetchEnvironmentTest, ProxiesFromTheEnvironment) {
  // Each server names itself and echoes the request target, so one body shows both who answered
  // and in which form it was asked: a proxy gets the absolute address, the origin gets "/x".
  HttpServer upperProxy([](const Request& r) { return Response::text(200, "upper " + r.target); });
  HttpServer lowerProxy([](const Request& r) { return Response::text(200, "lower " + r.target); });
  HttpServer origin([](const Request& r) { return Response::text(200, "direct " + r.target); });
  // curl resolves *.localhost to loopback itself: a name that is not
  // "localhost" but needs no name server.
  const std::string far = "http://far.localhost:" + std::to_string(origin.port()) + "/x";
  const std::string upper = upperProxy.authority();
  const std::string lower = lowerProxy.authority();

  struct Case {
    const char* name;
    EnvironmentChanges environment;
    std::string address;
    std::string expected;
  };
  // Each expected body shows which variable won. In "NO_PROXY before no_proxy", the lower-case "*"
  // alone would send the request direct, so "upper" proves that it was not consulted. "NO_PROXY
  // names it" also covers a space after the comma, and the parent domain case shows that
  // "localhost" covers far.localhost. In the CGI cases REQUEST_METHOD marks the process: a CGI
  // server passes request headers as HTTP_ variables, so a Proxy header would turn up as
  // HTTP_PROXY. The refusal applies when the proxy would be used, so loopback still works.
  const Case cases[] = {
      {"upper case first", {{"HTTP_PROXY", upper}, {"http_proxy", lower}}, far, "body:upper " + far},
      {"lower case alone", {{"http_proxy", lower}}, far, "body:lower " + far},
      {"with a scheme", {{"HTTP_PROXY", "http://" + upper}}, far, "body:upper " + far},
      {"https proxy not for http", {{"HTTPS_PROXY", upper}}, far, "body:direct /x"},
      {"ALL_PROXY is not read", {{"ALL_PROXY", upper}, {"all_proxy", upper}}, far, "body:direct /x"},
      {"NO_PROXY names it", {{"HTTP_PROXY", upper}, {"NO_PROXY", "other.example, far.localhost"}}, far,
       "body:direct /x"},
      {"no_proxy parent domain", {{"HTTP_PROXY", upper}, {"no_proxy", "localhost"}}, far, "body:direct /x"},
      {"NO_PROXY before no_proxy", {{"HTTP_PROXY", upper}, {"NO_PROXY", "other.example"}, {"no_proxy", "*"}}, far,
       "body:upper " + far},
      {"NO_PROXY with the port", {{"HTTP_PROXY", upper}, {"NO_PROXY", "far.localhost:" + std::to_string(origin.port())}},
       far, "body:direct /x"},
      {"NO_PROXY other port", {{"HTTP_PROXY", upper}, {"NO_PROXY", "far.localhost:1"}}, far, "body:upper " + far},
      {"NO_PROXY star", {{"HTTP_PROXY", upper}, {"NO_PROXY", "*"}}, far, "body:direct /x"},
      {"loopback address direct", {{"HTTP_PROXY", upper}}, origin.url("/x"), "body:direct /x"},
      {"localhost direct", {{"HTTP_PROXY", upper}}, "http://localhost:" + std::to_string(origin.port()) + "/x",
       "body:direct /x"},
      {"CGI: loopback still direct", {{"HTTP_PROXY", upper}, {"REQUEST_METHOD", "GET"}}, origin.url("/x"),
       "body:direct /x"},
      {"CGI refuses the proxy", {{"HTTP_PROXY", upper}, {"REQUEST_METHOD", "GET"}}, far,
       "request failed:Get \"" + far +
           "\": HTTP proxy refused: the process runs as a CGI program (REQUEST_METHOD is set)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fetchInChild(c.environment, c.address), c.expected) << c.name;
  }
  // Looks at everything the proxy received over all the cases. A loopback or localhost request
  // that went astray would show up here with another target.
  for (const Request& request : upperProxy.requests()) {
    EXPECT_EQ(request.target, far);  // the absolute form, byte for byte
    std::vector<std::string> names = request.headerNames();
    // Sorted because the order of the headers isn't under test, only that these three and no
    // others, such as Proxy-Connection, are sent.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"accept-encoding", "host", "user-agent"})) << request.head;
  }
}

// The redirect names the same host and port with plain http and no user
// information: the credentials of the https address stay behind.
TEST_F(FetchEnvironmentTest, NoCredentialsInTheClearAfterARedirectToHttp) {
  loopback::TlsFiles securePlainToo = certificates_->serverFiles();
  // Lets the one port take plain http as well as TLS, so that the redirect changes the scheme and
  // nothing else about the server.
  securePlainToo.plainToo = true;
  std::string plainUrl;
  HttpServer server(
      [&](const Request& request) {
        if (request.target == "/start") return Response::redirect(302, plainUrl);
        return Response::text(200, "landed " + request.target);
      },
      securePlainToo);
  // Set after the server has started, since the port isn't known before. The handler captures the
  // string by reference and sees this value, as no request is made until the fetch below.
  plainUrl = "http://" + server.authority() + "/end";
  const std::string secure = "https://user:pw@" + server.authority() + "/start";
  // Two fetches in one child, so the second also runs with whatever the client kept from the
  // first.
  EXPECT_EQ(fetchInChild(trustingTestCa(), secure, 2), "body:landed /end");

  std::vector<Request> requests = server.requests();
  // Two fetches of two requests each, in the order /start, /end, /start, /end. The loop takes them
  // in pairs: i is the TLS request, i + 1 the plain one after the redirect. The count is fatal
  // because of that indexing.
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < requests.size(); i += 2) {
    EXPECT_EQ(requests[i].header("authorization"), "Basic dXNlcjpwdw==");  // over TLS
    EXPECT_EQ(requests[i + 1].target, "/end");
    EXPECT_FALSE(requests[i + 1].hasHeader("authorization")) << requests[i + 1].head;
    EXPECT_FALSE(requests[i + 1].hasHeader("referer")) << requests[i + 1].head;
  }
}

TEST_F(FetchEnvironmentTest, HttpsGoesThroughTheHttpsProxyTunnel) {
  // Refusing every request is enough here: the client's CONNECT is recorded before the 403 makes
  // the fetch fail, and no server has to exist at the far address.
  HttpServer proxy([](const Request&) { return Response::text(403, "no tunnels here"); });
  const std::string far = "https://far.localhost:4443/secret";
  // Each spelling is set alone, so both have to work by themselves.
  for (const char* variable : {"HTTPS_PROXY", "https_proxy"}) {
    std::string result = fetchInChild({{variable, proxy.authority()}}, far);
    EXPECT_TRUE(result.starts_with("request failed:Get \"" + far + "\": ")) << result;
  }
  std::vector<Request> requests = proxy.requests();
  // One request for each variable: after the refusal the client neither retries nor asks the proxy
  // in another way.
  ASSERT_EQ(requests.size(), 2u);
  for (const Request& request : requests) {
    EXPECT_EQ(request.method, "CONNECT");
    // Host and port are all the proxy learns; the path /secret would travel inside the tunnel.
    EXPECT_EQ(request.target, "far.localhost:4443");
    EXPECT_FALSE(request.hasHeader("proxy-connection")) << request.head;
  }
}

}  // namespace
}  // namespace vodbridge::http

// As a child: fetch the address and print the outcome. Otherwise the tests.
int main(int argc, char** argv) {
  // Checked before GoogleTest sees the arguments. kChildFlag is a string_view, so this compares
  // the characters and not the pointers.
  if (argc == 4 && argv[1] == vodbridge::http::kChildFlag) {
    std::string result;
    // All rounds run in this one process and so share the client's state, such as open
    // connections; the last outcome is kept. A count of zero or one that isn't a number, for which
    // atoi() gives 0, prints nothing.
    for (int i = std::atoi(argv[3]); i > 0; --i) result = vodbridge::http::outcome(vodbridge::http::fetch(argv[2]));
    // Written by length, so a body with zero bytes in it comes through whole. The exit code is 0
    // for a failed fetch too, because the text tells the parent what happened.
    std::fwrite(result.data(), 1, result.size(), stdout);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
