// SPDX-License-Identifier: MIT
// TLS peers and proxies that misbehave on purpose, through the two fetching
// exports: each gives exactly its reply and the next call still works. The
// client reads its trust store and proxies once per process, so every case
// runs in a child.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault_calls.h"
#include "loopback/http_server.h"
#include "support/test_environment.h"

namespace vodbridge::faults {
namespace {

using loopback::HttpServer;
using loopback::Request;
using loopback::Response;
using Then = Response::Then;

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
    HttpServer good([](const Request&) { return Response::text(200, kCatalogueBody); }, ca_->serverFiles());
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
  HttpServer good([](const Request&) { return Response::text(200, kCatalogueBody); }, ca_->serverFiles());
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
      {" http://user:secret@127.0.0.1:1", "Unsupported proxy syntax in ' http://user:***@127.0.0.1:1'"},
      {"://user:secret@127.0.0.1:1", "Unsupported proxy syntax in '://user:***@127.0.0.1:1'"},
  };
  for (const Case& c : cases) {
    const auto replies = repliesInChild({{"HTTP_PROXY", c.proxy}},
                                        {{"get", far + "/"}, {"api", far + "/"}, {"get", origin.url("/")}});
    ASSERT_TRUE(replies) << c.proxy << ": the child process failed";
    EXPECT_EQ((*replies)[0], "") << c.proxy;
    EXPECT_EQ((*replies)[1], requestFailedPrefix(far + "/" + kQuery) + asWritten(c.cause) + "\"}") << c.proxy;
    EXPECT_EQ((*replies)[2], kCatalogueBody) << c.proxy << ": the direct call failed afterwards";
  }
}

}  // namespace
}  // namespace vodbridge::faults

int main(int argc, char** argv) { return vodbridge::faults::runFaultTests(argc, argv); }
