// SPDX-License-Identifier: MIT
// The request trace through the exports, as a host switches it on: the
// lines each kind of call writes, what never appears in them, many threads
// on one file, and the trace off. The library reads VODBRIDGE_TRACE once per
// process, so every case runs in a child (this binary again); the servers
// run here in the parent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/key_id.h"
#include "loopback/http_server.h"
#include "loopback/listener.h"
#include "support/password_forms.h"
#include "support/reply.h"
#include "support/test_environment.h"
#include "support/test_seams.h"
#include "trace/trace.h"
#include "vodbridge.h"

namespace vodbridge::trace {
namespace {

using testsupport::EnvironmentChanges;
using HttpTestServer = loopback::HttpServer;
using TestRequest = loopback::Request;
using TestResponse = loopback::Response;
using testsupport::takeReply;

std::string encrypted(std::string text) { return takeReply(core_encrypt(text.data())); }

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Cipher text of `text` made under another passphrase than this build's.
std::string cipherOfAnotherBuild(std::string_view text) {
  const std::string passphrase = "another build's passphrase";
  unsigned char key[32];
  unsigned int keyLength = 0;
  EVP_Digest(passphrase.data(), passphrase.size(), key, &keyLength, EVP_sha256(), nullptr);
  const unsigned char vector[16] = {};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  std::string cipher(text.size() + 32, '\0');
  int length = 0, last = 0;
  EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, vector);
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(cipher.data()), &length,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(cipher.data()) + length, &last);
  EVP_CIPHER_CTX_free(context);
  cipher.resize(static_cast<std::size_t>(length + last));
  return base64(cipher);
}

// The calls a child makes: "get" (get_url of the address, encrypted here),
// "get-cipher" (get_url of the cipher text given), "api" (api_json of the
// base, t=1 pg=2 h=""), "api-cipher", "decrypt" (core_decrypt of the text),
// "trace-on" ("on" or "off": whether the trace is on), "mark" (makes the
// file named), "wait-for" (until the file named exists, 30 s at most).
struct Call {
  std::string kind;
  std::string argument;
};

std::string replyOf(const Call& call) {
  if (call.kind == "trace-on") return trace::enabled() ? "on" : "off";
  if (call.kind == "mark") {
    std::ofstream(call.argument).put('\n');
    return "";
  }
  if (call.kind == "wait-for") {
    for (int i = 0; i < 6000 && !std::filesystem::exists(call.argument); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
  }
  const bool plain = call.kind == "get" || call.kind == "api";
  std::string cipher = plain ? encrypted(call.argument) : call.argument;
  if (call.kind == "decrypt") return takeReply(core_decrypt(cipher.data()));
  if (call.kind.starts_with("get")) return takeReply(get_url(cipher.data()));
  char t[] = "1", pg[] = "2", h[] = "";
  return takeReply(api_json(cipher.data(), t, pg, h));
}

constexpr std::string_view kChildFlag = "--trace-child";

struct ChildRun {
  bool ran = false;
  std::vector<std::string> replies;  // with one thread
  std::string standardError;
};

// Runs `calls` in a child (on `threads` threads at once, each making them
// all) whose environment is this one's client variables unset, then
// `environment`; the child works in `workDirectory`.
ChildRun runChild(const EnvironmentChanges& environment, const std::vector<Call>& calls,
                  const std::string& workDirectory, int threads = 1) {
  const std::string errorFile = workDirectory + ".stderr";
  std::vector<std::string> argv = {testsupport::currentExecutable(), std::string(kChildFlag), workDirectory,
                                   errorFile, std::to_string(threads)};
  for (const Call& call : calls) {
    argv.push_back(call.kind);
    argv.push_back(call.argument);
  }
  ChildRun run;
  auto output = testsupport::runProgram(argv, environment, testsupport::clientEnvironmentVariables());
  std::ifstream errors(errorFile, std::ios::binary);
  run.standardError.assign(std::istreambuf_iterator<char>(errors), {});
  std::filesystem::remove(errorFile);
  if (!output) return run;
  run.ran = true;
  std::string_view rest = *output;
  for (std::size_t end; (end = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    run.replies.emplace_back(rest.substr(0, end));
  }
  return run;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One trace line read back: its fields by key, values unquoted.
using Fields = std::map<std::string, std::string>;

// The fields of `line`, or nullopt when it is not a whole trace line.
std::optional<Fields> parsed(std::string_view line) {
  constexpr std::string_view kStart = "vodbridge ";
  if (!line.starts_with(kStart)) return std::nullopt;
  line.remove_prefix(kStart.size());
  Fields fields;
  while (!line.empty()) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    std::string key(line.substr(0, equals));
    line.remove_prefix(equals + 1);
    std::string value;
    if (line.starts_with('"')) {
      std::size_t i = 1;
      for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;  // escapes kept as written but for \" and \\;
        value.push_back(line[i]);
      }
      if (i == line.size()) return std::nullopt;
      line.remove_prefix(i + 1);
    } else {
      const std::size_t end = std::min(line.find(' '), line.size());
      value = line.substr(0, end);
      line.remove_prefix(end);
    }
    if (!line.empty()) {
      if (line[0] != ' ') return std::nullopt;
      line.remove_prefix(1);
    }
    if (!fields.emplace(std::move(key), std::move(value)).second) return std::nullopt;
  }
  for (const char* always : {"ts", "tid", "event"}) {
    if (!fields.contains(always)) return std::nullopt;
  }
  return fields;
}

// Every line of a trace file, parsed; a line that does not parse fails the test.
std::vector<Fields> traceLines(const std::string& text, const std::string& name) {
  std::vector<Fields> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto fields = parsed(line);
    EXPECT_TRUE(fields) << name << ": not a whole trace line: " << line;
    if (fields) lines.push_back(std::move(*fields));
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n') << name << ": the trace ends inside a line";
  return lines;
}

// What a line of the given event must hold: each key's value exactly, or,
// when the expected value ends in '*', beginning with what comes before it.
struct Expected {
  std::string event;
  std::vector<std::pair<std::string, std::string>> fields;
};

void expectLines(const std::vector<Fields>& lines, const std::vector<Expected>& expected,
                 const std::string& name) {
  ASSERT_EQ(lines.size(), expected.size()) << name;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Fields& line = lines[i];
    EXPECT_EQ(line.at("event"), expected[i].event) << name << ", line " << i + 1;
    for (const auto& [key, value] : expected[i].fields) {
      auto found = line.find(key);
      if (found == line.end()) {
        ADD_FAILURE() << name << ", line " << i + 1 << ": no " << key;
        continue;
      }
      if (value.ends_with('*')) {
        EXPECT_TRUE(found->second.starts_with(value.substr(0, value.size() - 1)))
            << name << ", line " << i + 1 << ": " << key << "=" << found->second;
      } else {
        EXPECT_EQ(found->second, value) << name << ", line " << i + 1 << ": " << key;
      }
    }
  }
}

// Two records, and an entry of the list that is not one.
const std::string kCatalogue = R"({"page":1,"list":[{"vod_name":"a","dl":{"x":"1"}},7,{"vod_name":"b"}]})";

class TraceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new testsupport::TempDir();
    certificates_ = new testsupport::TestCertificates(testsupport::makeTestCertificates(*directory_));
    std::filesystem::create_directory(directory_->file("no-certificates"));
  }
  static void TearDownTestSuite() {
    delete certificates_;
    delete directory_;
  }

  // A fresh, empty directory for one child to work in.
  static std::string workDirectory(const std::string& name) {
    const std::string path = directory_->file("work-" + std::to_string(++runs_) + "-" + name.substr(0, 20));
    std::filesystem::create_directory(path);
    return path;
  }

  static testsupport::TempDir* directory_;
  static testsupport::TestCertificates* certificates_;
  static int runs_;
};

testsupport::TempDir* TraceTest::directory_ = nullptr;
testsupport::TestCertificates* TraceTest::certificates_ = nullptr;
int TraceTest::runs_ = 0;

TEST_F(TraceTest, EachCallWritesItsLinesAndNoSecret) {
  HttpTestServer server([](const TestRequest& request) {
    if (request.target == "/r1") return TestResponse::redirect(302, "/r2");
    if (request.target == "/r2") return TestResponse::redirect(301, "/ok");
    if (request.target.starts_with("/api")) return TestResponse::text(200, kCatalogue);
    if (request.target.starts_with("/array")) return TestResponse::text(200, "[1,2]");
    if (request.target.starts_with("/broken")) return TestResponse::truncated(200, std::string(100, 'b'), 10);
    if (request.target == "/gzip")
      return TestResponse::text(200, loopback::gzipCompress("ok body"), {"Content-Encoding: gzip"});
    return TestResponse::text(200, "ok body");
  });
  HttpTestServer secure([](const TestRequest&) { return TestResponse::text(200, "secure body"); },
                        certificates_->serverFiles());
  HttpTestServer proxy([](const TestRequest&) { return TestResponse::text(200, "via proxy"); });
  std::string closed;
  {
    HttpTestServer gone([](const TestRequest&) { return TestResponse::text(200, ""); });
    closed = gone.url("/x");
  }
  const std::string port = std::to_string(server.port());
  const std::string ok = server.url("/ok");
  const std::string withPassword = "http://user:s3cretpw@127.0.0.1:" + port;
  const std::string proxySetting = "http://puser:pr0xysecret@" + proxy.authority();
  const std::string far = "http://far.localhost:" + port + "/ok";
  // Without an integrity tag, one in 16 such texts passes the padding check
  // and decrypts to garbage: take one that does not.
  std::string foreign;
  for (int i = 0; foreign.empty() || cipher::isCipherText(foreign); ++i)
    foreign = cipherOfAnotherBuild(ok + "?" + std::to_string(i));
  // ... and one that does.
  std::string foreignPassing;
  for (int i = 0; foreignPassing.empty() || !cipher::isCipherText(foreignPassing); ++i) {
    foreignPassing = cipherOfAnotherBuild(ok + "?" + std::to_string(i));
  }
  const EnvironmentChanges trusting = {{"SSL_CERT_FILE", certificates_->caCertificate},
                                       {"SSL_CERT_DIR", directory_->file("no-certificates")}};
  const EnvironmentChanges trustingNothing = {{"SSL_CERT_FILE", directory_->file("missing.pem")},
                                              {"SSL_CERT_DIR", directory_->file("no-certificates")}};
  const std::string api = "?ac=videolist&t=1&pg=2&h=&ids=&wd=";

  struct Case {
    std::string name;
    EnvironmentChanges environment;
    std::vector<Call> calls;
    std::vector<Expected> lines;
  };
  // clang-format off
  const Case cases[] = {
      {"a fetch, then one over the kept connection",
       {},
       {{"get", ok}, {"get", server.url("/gzip")}},
       {{"settings", {{"memory_budget_from", "default"}, {"ignored", "-"}}},
        {"proxy_settings", {{"http_proxy", "-"}, {"https_proxy", "-"}, {"no_proxy", "-"}, {"cgi", "no"}}},
        {"request", {{"hop", "1"}, {"method", "GET"}, {"url", ok}, {"proxy", "-"}, {"connection", "new"},
                     {"peer", "127.0.0.1:" + port}, {"http", "1.1"}, {"tls", "-"}, {"status", "200"},
                     {"encoding", "-"}, {"body_bytes", "7"}, {"outcome", "final"}, {"connect_ms", "*"},
                     {"first_byte_ms", "*"}, {"total_ms", "*"}}},
        {"get_url", {{"outcome", "body"}, {"body_bytes", "7"}, {"total_ms", "*"}}},
        {"request", {{"connection", "reused"}, {"encoding", "gzip"}, {"body_bytes", "7"}, {"outcome", "final"}}},
        {"get_url", {{"outcome", "body"}, {"body_bytes", "7"}}}}},
      {"a redirect chain with a password",
       {},
       {{"get", withPassword + "/r1"}},
       {{"settings", {}},
        {"proxy_settings", {}},
        {"request", {{"hop", "1"}, {"url", "http://user:***@127.0.0.1:" + port + "/r1"}, {"status", "302"},
                     {"outcome", "redirect"}, {"redirect", "http://user:***@127.0.0.1:" + port + "/r2"}}},
        {"request", {{"hop", "2"}, {"status", "301"}, {"connection", "reused"},
                     {"redirect", "http://user:***@127.0.0.1:" + port + "/ok"}}},
        {"request", {{"hop", "3"}, {"status", "200"}, {"outcome", "final"}}},
        {"get_url", {{"outcome", "body"}, {"body_bytes", "7"}}}}},
      {"a refused connection",
       {},
       {{"get", closed}},
       {{"settings", {}},
        {"proxy_settings", {}},
        {"request", {{"hop", "1"}, {"url", closed}, {"status", "0"}, {"outcome", "request_failed"},
                     {"cause", "Failed to connect to 127.0.0.1 port*"}}},
        {"get_url", {{"outcome", "request_failed"}, {"cause", "Get \"" + closed + "\": Failed to connect*"}}}}},
      {"a server certificate no one trusts",
       trustingNothing,
       {{"get", secure.url("/")}},
       {{"settings", {}},
        {"proxy_settings", {}},
        {"trust_store", {{"certificates", "0"}, {"files", directory_->file("missing.pem")},
                         {"directories", directory_->file("no-certificates")}}},
        {"request", {{"connection", "new"}, {"tls", "-"}, {"outcome", "request_failed"},
                     {"cause", "SSL certificate problem*"}}},
        {"get_url", {{"outcome", "request_failed"}, {"cause", "Get \"" + secure.url("/") + "\": SSL certificate problem*"}}}}},
      {"a trusted TLS server",
       trusting,
       {{"get", secure.url("/")}},
       {{"settings", {}},
        {"proxy_settings", {}},
        {"trust_store", {{"certificates", "1"}, {"files", certificates_->caCertificate}}},
        {"request", {{"tls", "TLSv1.3"}, {"alpn", "http/1.1"}, {"http", "1.1"}, {"status", "200"}, {"tls_ms", "*"}}},
        {"get_url", {{"outcome", "body"}, {"body_bytes", "11"}}}}},
      {"a proxy with credentials",
       {{"HTTP_PROXY", proxySetting}},
       {{"get", far}},
       {{"settings", {}},
        {"proxy_settings", {{"http_proxy", "http://puser:***@" + proxy.authority()}, {"https_proxy", "-"}}},
        {"request", {{"url", far}, {"proxy", "http://puser:***@" + proxy.authority()},
                     {"peer", proxy.authority()}, {"status", "200"}, {"outcome", "final"}}},
        {"get_url", {{"outcome", "body"}, {"body_bytes", "9"}}}}},
      {"cipher text of another build",
       {},
       {{"get-cipher", foreign}, {"api-cipher", foreign}, {"decrypt", foreign}},
       {{"decrypt_failed", {{"call", "get_url"}, {"cause", "not cipher text of this build"}, {"key_id", cipher::keyId()}}},
        {"get_url", {{"outcome", "request_failed"}, {"cause", "Get \"\": unsupported protocol scheme \"\""}}},
        {"decrypt_failed", {{"call", "api_json"}, {"key_id", cipher::keyId()}}},
        {"api_json", {{"code", "1001"}, {"outcome", "request_failed"}, {"url", ""}}},
        {"decrypt_failed", {{"call", "core_decrypt"}, {"key_id", cipher::keyId()}}}}},
      {"cipher text of another build that passes the padding check",
       {},
       {{"get-cipher", foreignPassing}, {"api-cipher", foreignPassing}, {"decrypt", foreignPassing}},
       {{"decrypt_failed", {{"call", "get_url"}, {"cause", "decrypts to bytes that are not an address"},
                            {"key_id", cipher::keyId()}, {"cipher_chars", std::to_string(foreignPassing.size())}}},
        {"get_url", {{"outcome", "request_failed"}}},
        {"decrypt_failed", {{"call", "api_json"}, {"cause", "decrypts to bytes that are not an address"}}},
        {"api_json", {{"code", "1001"}, {"outcome", "request_failed"}}}}},
      {"api_json: a page, a body that is not JSON and one that is not an object",
       {},
       {{"api", server.url("/api")}, {"api", ok}, {"api", server.url("/array")}},
       {{"settings", {}},
        {"proxy_settings", {}},
        {"request", {{"url", server.url("/api") + api}, {"status", "200"}}},
        {"api_json", {{"url", server.url("/api")}, {"query", api.substr(1)}, {"code", "1"}, {"outcome", "success"},
                      {"records", "2"}, {"body_bytes", std::to_string(kCatalogue.size())}, {"reply_bytes", "*"},
                      {"transform_ms", "*"}, {"total_ms", "*"}}},
        {"request", {{"status", "200"}}},
        {"api_json", {{"code", "1003"}, {"outcome", "invalid_document"}, {"cause", "the body is not JSON"}}},
        {"request", {{"status", "200"}}},
        {"api_json", {{"code", "1003"}, {"outcome", "invalid_document"},
                      {"cause", "the body is JSON but not an object"}}}}},
      {"a body that breaks off",
       {},
       {{"get", server.url("/broken")}, {"api", server.url("/broken")}},
       {{"settings", {}},
        {"proxy_settings", {}},
        {"request", {{"status", "200"}, {"outcome", "read_failed"}, {"cause", "transfer closed with 90 bytes*"}}},
        {"get_url", {{"outcome", "read_failed"}, {"cause", "transfer closed with 90 bytes*"}}},
        {"request", {{"outcome", "read_failed"}}},
        {"api_json", {{"code", "1002"}, {"outcome", "read_failed"}, {"cause", "transfer closed*"}}}}},
  };
  // clang-format on

  std::vector<std::string> secrets = {
      VODBRIDGE_TEST_PASSPHRASE,   "s3cretpw", "pr0xysecret", base64("user:s3cretpw"),
      base64("puser:pr0xysecret"), foreign,    foreignPassing};
  for (const std::string& address : {ok, withPassword + "/r1", far, server.url("/api"), secure.url("/")}) {
    secrets.push_back(encrypted(address));
  }
  for (const Case& c : cases) {
    const std::string work = workDirectory(c.name);
    const std::string trace = work + "/trace.log";
    EnvironmentChanges environment = c.environment;
    environment.emplace_back("VODBRIDGE_TRACE", trace);
    const ChildRun run = runChild(environment, c.calls, work);
    ASSERT_TRUE(run.ran) << c.name << ": the child failed: " << run.standardError;
    EXPECT_EQ(run.standardError, "") << c.name;
    const std::string text = fileText(trace);
    expectLines(traceLines(text, c.name), c.lines, c.name);
    for (const std::string& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << c.name << ": the trace holds " << secret << "\n" << text;
    }
  }
  // The credentials the trace keeps to itself were sent.
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_EQ(proxy.requests()[0].header("proxy-authorization"), "Basic " + base64("puser:pr0xysecret"));
  bool sentAuthorization = false;
  for (const TestRequest& request : server.requests()) {
    sentAuthorization |=
        request.target == "/r1" && request.header("authorization") == "Basic " + base64("user:s3cretpw");
  }
  EXPECT_TRUE(sentAuthorization);
}

TEST_F(TraceTest, ManyThreadsOnOneFileWriteWholeLines) {
  // Long addresses make long lines, which interleave first if anything does.
  // No-break spaces, written escaped, and a redirect, whose line holds two
  // addresses, make some longer than one write to a pipe carries whole.
  std::string spaces;
  for (int i = 0; i < 600; ++i) spaces += "\u00a0";
  const std::string path = "/" + spaces + std::string(900, 'p') + "?q=" + std::string(600, 'q');
  HttpTestServer server([&](const TestRequest& request) {
    return request.target.starts_with("/to") ? TestResponse::redirect(302, path) : TestResponse::text(200, "ok");
  });
  const std::string address = server.url("/to" + path);
  constexpr int kThreads = 16;
  constexpr int kCallsEach = 25;
  const std::string work = workDirectory("threads");
  const std::string trace = work + "/trace.log";
  std::vector<Call> calls(kCallsEach, Call{"get", address});
  ASSERT_TRUE(runChild({{"VODBRIDGE_TRACE", trace}}, calls, work, kThreads).ran);
  const std::string text = fileText(trace);
  std::istringstream in(text);
  bool anyCut = false;
  for (std::string line; std::getline(in, line);) {
    EXPECT_LE(line.size() + 1, 4096u) << "a line longer than one pipe write";
    anyCut = anyCut || line.find(" more bytes]\"") != std::string::npos;
  }
  EXPECT_TRUE(anyCut) << "no line was long enough to be cut";
  const std::vector<Fields> lines = traceLines(text, "16 threads");
  EXPECT_EQ(lines.size(), std::size_t{2 + kThreads * kCallsEach * 3});  // the settings first
  std::set<std::string> threads;
  for (const Fields& line : lines) {
    if (line.at("event") == "get_url") {
      EXPECT_EQ(line.count("total_ms"), 1u);
      threads.insert(line.at("tid"));
    }
    if (line.at("event") == "request") {  // a cut line keeps every key
      for (const char* key : {"hop", "url", "proxy", "status", "body_bytes", "total_ms", "outcome"}) {
        EXPECT_EQ(line.count(key), 1u) << key;
      }
      if (line.at("hop") == "1") {
        EXPECT_EQ(line.count("redirect"), 1u);
      }
    }
  }
  EXPECT_EQ(threads.size(), std::size_t{kThreads});
}

// A reader that falls behind loses lines instead of holding the calls; the
// next line that gets through says how many were lost.
TEST_F(TraceTest, ASlowReaderLosesLinesAndIsToldHowMany) {
  HttpTestServer server([](const TestRequest&) { return TestResponse::text(200, "ok"); });
  const std::string work = workDirectory("slow reader");
  const std::string pipePath = directory_->file("slow-reader");
  std::filesystem::remove(pipePath);
  ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
  const int reader = ::open(pipePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto drain = [reader] {
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  };
  // Long addresses: a few dozen lines fill the pipe.
  const std::string address = server.url("/" + std::string(2000, 'a'));
  constexpr int kFirstCalls = 60;
  std::vector<Call> calls(kFirstCalls, Call{"get", address});
  calls.push_back({"mark", work + "/filled"});
  calls.push_back({"wait-for", work + "/drained"});
  calls.push_back({"get", address});
  std::string received;
  std::thread child([&] { EXPECT_TRUE(runChild({{"VODBRIDGE_TRACE", pipePath}}, calls, work).ran); });
  while (!std::filesystem::exists(work + "/filled")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  received += drain();
  std::ofstream(work + "/drained").put('\n');
  child.join();
  received += drain();
  ::close(reader);

  const std::vector<Fields> lines = traceLines(received, "slow reader");
  std::uint64_t dropped = 0;
  for (const Fields& line : lines) {
    if (line.contains("dropped")) dropped += std::stoull(line.at("dropped"));
  }
  // The settings and the proxy settings, then a request and a get_url a call.
  const std::size_t written = 2 + 2 * (kFirstCalls + 1);
  EXPECT_GT(dropped, 0u) << "the pipe never filled";
  EXPECT_EQ(lines.size() + dropped, written);
}

// Answers its connections in plain HTTP after `delay`, then closes them: to
// a TLS client, a handshake that fails after `delay`.
class SlowPlainPeer {
 public:
  explicit SlowPlainPeer(std::chrono::milliseconds delay) {
    const std::optional<loopback::Listener> listening = loopback::listenOnLoopback(8);
    if (!listening) throw std::runtime_error("SlowPlainPeer: cannot listen");
    listener_ = listening->socket;
    port_ = listening->port;
    thread_ = std::thread([this, delay] {
      for (int connection; (connection = accept(listener_, nullptr, nullptr)) >= 0; ::close(connection)) {
        std::this_thread::sleep_for(delay);
        constexpr std::string_view kAnswer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        (void)!write(connection, kAnswer.data(), kAnswer.size());
      }
    });
  }
  ~SlowPlainPeer() {
    shutdown(listener_, SHUT_RDWR);  // ends the accept
    thread_.join();
    ::close(listener_);
  }
  std::string httpsUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The phase times of a set-up that fails: the phase that failed lasts until
// the end, the phase before it as long as it took. (curl reports both as 0.)
TEST_F(TraceTest, AFailedSetUpShowsHowLongItsPhasesTook) {
  HttpTestServer secure([](const TestRequest&) { return TestResponse::text(200, "secure body"); },
                        certificates_->serverFiles());
  constexpr std::chrono::milliseconds kPeerDelay{300};
  SlowPlainPeer slow(kPeerDelay);
  std::string closed;
  {
    HttpTestServer gone([](const TestRequest&) { return TestResponse::text(200, ""); });
    closed = gone.url("/x");
  }
  const EnvironmentChanges trustingNothing = {{"SSL_CERT_FILE", directory_->file("missing.pem")},
                                              {"SSL_CERT_DIR", directory_->file("no-certificates")}};
  struct Case {
    std::string name;
    EnvironmentChanges environment;
    std::string address;
    bool tlsBegan;            // else the TCP phase failed
    double tlsAtLeastMs = 0;  // how long the TLS phase took at least (less what TCP's end took)
  };
  const Case cases[] = {
      {"a refused connection", {}, closed, false},
      {"a server certificate no one trusts", trustingNothing, secure.url("/"), true},
      {"a peer that answers a handshake in plain text, late",
       {},
       slow.httpsUrl(),
       true,
       // Its delay runs from the accept; the TLS phase is seen to begin only
       // when the calling thread next runs, which a loaded machine delays.
       0.5 * static_cast<double>(kPeerDelay.count())},
  };
  for (const Case& c : cases) {
    const std::string work = workDirectory(c.name);
    const std::string trace = work + "/trace.log";
    EnvironmentChanges environment = c.environment;
    environment.emplace_back("VODBRIDGE_TRACE", trace);
    ASSERT_TRUE(runChild(environment, {{"get", c.address}}, work).ran) << c.name;
    std::optional<Fields> request;
    for (Fields& line : traceLines(fileText(trace), c.name)) {
      if (line.at("event") == "request") request = std::move(line);
    }
    ASSERT_TRUE(request) << c.name;
    ASSERT_EQ(request->at("outcome"), "request_failed") << c.name;
    const double connect = std::stod(request->at("connect_ms"));
    const double tls = std::stod(request->at("tls_ms"));
    const double total = std::stod(request->at("total_ms"));
    if (c.tlsBegan) {
      EXPECT_GT(connect, 0) << c.name;
      EXPECT_LT(connect, tls) << c.name;
      EXPECT_EQ(tls, total) << c.name;
      EXPECT_GE(tls - connect, c.tlsAtLeastMs) << c.name;
    } else {
      EXPECT_EQ(connect, total) << c.name;
      EXPECT_EQ(tls, 0) << c.name;
    }
  }
}

// Every form a password can stand in, as an address, a redirect's Location
// or a proxy setting: never in a reply's message, never in the trace.
TEST_F(TraceTest, NoPasswordFormShows) {
  const std::vector<testsupport::PasswordForm>& forms = testsupport::passwordForms();
  HttpTestServer server([&](const TestRequest& request) {
    const std::size_t index = std::stoul(request.target.substr(4));  // "/to/<index>"
    return TestResponse::redirect(302, forms.at(index).text);
  });
  struct Run {
    EnvironmentChanges environment;
    std::vector<Call> calls;
  };
  std::vector<Run> runs(1);
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const testsupport::PasswordForm& form = forms[i];
    std::string address = form.text;
    if (form.where == testsupport::PasswordForm::Where::kLocation)
      address = server.url("/to/" + std::to_string(i));
    if (form.where == testsupport::PasswordForm::Where::kProxy) {
      runs.push_back({{{"HTTP_PROXY", form.text}}, {}});
      address = "http://far.localhost:1/";
    }
    runs.back().calls.push_back({"get", address});
    runs.back().calls.push_back({"api", address});
    if (form.where == testsupport::PasswordForm::Where::kProxy) runs.emplace_back();
  }
  for (const Run& r : runs) {
    if (r.calls.empty()) continue;
    const std::string work = workDirectory("forms");
    EnvironmentChanges environment = r.environment;
    environment.emplace_back("VODBRIDGE_TRACE", work + "/trace.log");
    const ChildRun run = runChild(environment, r.calls, work);
    ASSERT_TRUE(run.ran);
    ASSERT_EQ(run.replies.size(), r.calls.size());
    for (std::size_t i = 0; i < r.calls.size(); ++i) {
      const std::string& reply = run.replies[i];
      EXPECT_EQ(reply.find("cret"), std::string::npos) << r.calls[i].argument << ": " << reply;
      if (r.calls[i].kind == "api") {
        EXPECT_TRUE(reply.starts_with("{\"code\":1001,")) << reply;
      }
    }
    const std::string text = fileText(work + "/trace.log");
    EXPECT_EQ(traceLines(text, "forms").size() >= r.calls.size(), true);
    EXPECT_EQ(text.find("cret"), std::string::npos) << text;
  }
}

// Off, or a sink that cannot be opened (or would block): the same replies,
// nothing written, no file made.
TEST_F(TraceTest, OffWritesNothingAndCreatesNoFile) {
  HttpTestServer server([](const TestRequest&) { return TestResponse::text(200, "ok body"); });
  const std::vector<Call> calls = {
      {"get", server.url("/")}, {"api", server.url("/")}, {"decrypt", "not cipher"}, {"get-cipher", "not cipher"}};
  const std::string blocked = directory_->file("not-a-directory");
  std::ofstream(blocked) << "a file";
  const std::string pipeWithoutReader = directory_->file("no-reader");
  std::filesystem::remove(pipeWithoutReader);
  ASSERT_EQ(mkfifo(pipeWithoutReader.c_str(), 0600), 0);
  struct Case {
    const char* name;
    EnvironmentChanges environment;
  };
  const Case cases[] = {
      {"unset", {}},
      {"empty", {{"VODBRIDGE_TRACE", ""}}},
      {"a file that cannot be opened", {{"VODBRIDGE_TRACE", blocked + "/trace.log"}}},
      {"a named pipe without a reader", {{"VODBRIDGE_TRACE", pipeWithoutReader}}},
  };
  for (const Case& c : cases) {
    const std::string work = workDirectory(c.name);
    const ChildRun run = runChild(c.environment, calls, work);
    ASSERT_TRUE(run.ran) << c.name;
    ASSERT_EQ(run.replies.size(), calls.size()) << c.name;
    EXPECT_EQ(run.replies[0], "ok body") << c.name;  // replies as without a trace
    EXPECT_TRUE(run.replies[1].starts_with("{\"code\":1003,")) << c.name;
    EXPECT_EQ(run.standardError, "") << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(work)) << c.name << ": the child left files in its directory";
  }
  EXPECT_EQ(fileText(blocked), "a file");
}

// A sink that the process's user might not mean, or that another user
// could have planted: the trace stays off and nothing there changes.
TEST_F(TraceTest, RefusedSinksLeaveTheTraceOff) {
  HttpTestServer server([](const TestRequest&) { return TestResponse::text(200, "ok body"); });
  const std::string work = workDirectory("refused");
  const std::string target = work + "/target.log";
  std::ofstream(target) << "kept\n";
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  const std::string link = work + "/link.log";
  std::filesystem::create_symlink(target, link);
  const std::string dangling = work + "/dangling.log";
  std::filesystem::create_symlink(work + "/made-through-a-link.log", dangling);
  const std::string othersFile = work + "/others.log";
  std::ofstream(othersFile) << "kept\n";
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(othersFile.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(othersFile.c_str(), 0666), 0);
  }
  const std::string own = work + "/own.log";
  struct Case {
    std::string name;
    std::string setting;
    bool on;
  };
  std::vector<Case> cases = {
      {"a symbolic link to the user's own file", link, false},
      {"a dangling symbolic link", dangling, false},
      {"a directory", work, false},
      {"a character device", "/dev/null", false},
      {"the user's own new file", own, true},
  };
  if (root) cases.push_back({"another user's file, writable by all", othersFile, false});
  for (const Case& c : cases) {
    const ChildRun run = runChild({{"VODBRIDGE_TRACE", c.setting}}, {{"trace-on", ""}, {"get", server.url("/")}},
                                  workDirectory(c.name));
    ASSERT_TRUE(run.ran) << c.name;
    EXPECT_EQ(run.replies, (std::vector<std::string>{c.on ? "on" : "off", "ok body"})) << c.name;
  }
  EXPECT_EQ(fileText(target), "kept\n");
  EXPECT_FALSE(std::filesystem::exists(work + "/made-through-a-link.log"));
  EXPECT_EQ(fileText(othersFile), "kept\n");
  EXPECT_EQ(traceLines(fileText(own), "own file").size(), 4u);
}

constexpr std::string_view kDaemonFlag = "--daemon-child";

// A daemon whose standard streams are closed: its first sockets take
// descriptors 0 to 2, and "stderr" must not mean one of them.
TEST_F(TraceTest, ADaemonWithoutStandardStreamsSendsNoLinesToItsServers) {
  HttpTestServer server([](const TestRequest&) { return TestResponse::text(200, "ok body"); });
  constexpr int kCalls = 4;
  const auto exited = testsupport::runProgram(
      {testsupport::currentExecutable(), std::string(kDaemonFlag), server.url("/"), std::to_string(kCalls)},
      {{"VODBRIDGE_TRACE", "stderr"}}, testsupport::clientEnvironmentVariables());
  EXPECT_TRUE(exited) << "a call of the daemon failed";
  ASSERT_EQ(server.requests().size(), std::size_t{kCalls});
  for (const TestRequest& request : server.requests()) {
    EXPECT_EQ(request.method + " " + request.target, "GET /");
    EXPECT_EQ(request.head.find("vodbridge ts="), std::string::npos) << request.head;
  }
}

// The budget in force, and a setting that was not used, on the settings
// line.
TEST_F(TraceTest, TheSettingsLineNamesTheBudgetAndWhatWasIgnored) {
  HttpTestServer server([](const TestRequest&) { return TestResponse::text(200, "ok"); });
  struct Case {
    std::string setting;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const Case cases[] = {
      {" 8M\t", {{"memory_budget", "8388608"}, {"memory_budget_from", "setting"}, {"ignored", "-"}}},
      {"10MB", {{"memory_budget_from", "default"}, {"ignored", "VODBRIDGE_MEMORY_BUDGET=10MB"}}},
      {"9999999999999999999",
       {{"memory_budget_from", "default"}, {"ignored", "VODBRIDGE_MEMORY_BUDGET=9999999999999999999"}}},
  };
  for (const Case& c : cases) {
    const std::string work = workDirectory("budget");
    ASSERT_TRUE(runChild({{"VODBRIDGE_TRACE", work + "/trace.log"}, {"VODBRIDGE_MEMORY_BUDGET", c.setting}},
                         {{"get", server.url("/")}}, work)
                    .ran);
    const std::vector<Fields> lines = traceLines(fileText(work + "/trace.log"), c.setting);
    ASSERT_FALSE(lines.empty());
    expectLines({lines[0]}, {{"settings", c.fields}}, c.setting);
  }
}

TEST_F(TraceTest, TheFileIsPrivateAndAppendedTo) {
  HttpTestServer server([](const TestRequest&) { return TestResponse::text(200, "ok"); });
  const std::string work = workDirectory("file");
  const std::string fresh = work + "/fresh.log";
  ASSERT_TRUE(runChild({{"VODBRIDGE_TRACE", fresh}}, {{"get", server.url("/")}}, work).ran);
  struct stat status {};
  ASSERT_EQ(stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  const std::string earlier = "an earlier line\n";
  const std::string kept = work + "/kept.log";
  std::ofstream(kept) << earlier;
  ASSERT_TRUE(runChild({{"VODBRIDGE_TRACE", kept}}, {{"get", server.url("/")}}, work).ran);
  const std::string text = fileText(kept);
  EXPECT_TRUE(text.starts_with(earlier)) << text;
  EXPECT_EQ(traceLines(text.substr(earlier.size()), "appended").size(), 4u);
}

TEST_F(TraceTest, StderrTakesTheLines) {
  HttpTestServer server([](const TestRequest&) { return TestResponse::text(200, "ok"); });
  const std::string work = workDirectory("stderr");
  const ChildRun run = runChild({{"VODBRIDGE_TRACE", "stderr"}}, {{"get", server.url("/")}}, work);
  ASSERT_TRUE(run.ran);
  expectLines(traceLines(run.standardError, "stderr"),
              {{"settings", {}},
               {"proxy_settings", {}},
               {"request", {{"status", "200"}}},
               {"get_url", {{"outcome", "body"}, {"body_bytes", "2"}}}},
              "stderr");
  EXPECT_TRUE(std::filesystem::is_empty(work));
}

// How a value stands in a line: bare when it can, else quoted so that the
// line never breaks; very long values cut, saying by how much.
TEST(TraceFields, ValuesStayOnTheLine) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"plain", " k=plain"},
      {"http://h/p?a=b&c=d", " k=http://h/p?a=b&c=d"},
      {"", " k=\"\""},
      {"two words", " k=\"two words\""},
      {"line\nbreak\r", " k=\"line\\nbreak\\r\""},
      {"quote \" and \\", " k=\"quote \\\" and \\\\\""},
      {"\xff\x1b", " k=\"\\xff\\x1b\""},
      {"节目\u2028", " k=\"节目\\u2028\""},
      {std::string(1030, 'a'), " k=\"" + std::string(1024, 'a') + "...[6 more bytes]\""},
  };
  for (const Case& c : cases) {
    trace::Fields fields;
    fields.add("k", c.value);
    EXPECT_EQ(fields.text(), c.written);
  }
  trace::Fields numbers;
  numbers.add("n", -3).add("size", std::size_t{42}).addMilliseconds("t", std::chrono::microseconds(12345));
  EXPECT_EQ(numbers.text(), " n=-3 size=42 t=12.345");
}

}  // namespace
}  // namespace vodbridge::trace

// As a daemon: with its standard streams closed, get_url of the address
// the given number of times; exits 1 if a reply is not "ok body".
// As a child: work in the given directory with standard error to the given
// file, and make the calls named on the command line. Otherwise the tests.
int main(int argc, char** argv) {
  if (argc == 4 && argv[1] == vodbridge::trace::kDaemonFlag) {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) close(descriptor);
    const int calls = std::atoi(argv[3]);
    for (int i = 0; i < calls; ++i) {
      if (vodbridge::trace::replyOf({"get", argv[2]}) != "ok body") return 1;
    }
    return 0;
  }
  if (argc >= 5 && argv[1] == vodbridge::trace::kChildFlag) {
    if (chdir(argv[2]) != 0 || std::freopen(argv[3], "w", stderr) == nullptr) return 3;
    const int threads = std::atoi(argv[4]);
    std::vector<vodbridge::trace::Call> calls;
    for (int i = 5; i + 1 < argc; i += 2) calls.push_back({argv[i], argv[i + 1]});
    if (threads <= 1) {
      for (const vodbridge::trace::Call& call : calls) {
        const std::string reply = vodbridge::trace::replyOf(call);
        std::fwrite(reply.data(), 1, reply.size() + 1, stdout);  // with its NUL
      }
      return 0;
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (const vodbridge::trace::Call& call : calls) vodbridge::trace::replyOf(call);
      });
    }
    for (std::thread& worker : workers) worker.join();
    return 0;
  }
  testsupport::startWithSettings();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
