// SPDX-License-Identifier: MIT
// Which pooled connection a call may use: only one its own process opened,
// and only while it is in step with its server; what a fork waits for, and
// what a program the process executes inherits. Through get_url, over plain
// HTTP and over TLS (the client trusts the test CA in this binary).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback/http_server.h"
#include "loopback/listener.h"
#include "support/http2_refusing_server.h"
#include "support/reply.h"
#include "support/test_environment.h"
#include "support/test_seams.h"
#include "vodbridge.h"

extern "C" char** environ;

namespace vodbridge::http {
namespace {

using loopback::HttpServer;
using loopback::Request;
using loopback::Response;
using testsupport::takeReply;

testsupport::TestCertificates* g_certificates = nullptr;

std::string getUrlOf(const std::string& address) {
  std::string cipher = takeReply(core_encrypt(const_cast<char*>(address.c_str())));
  return takeReply(get_url(cipher.data()));
}

// Long enough that a reply meant for another request cannot pass for it.
std::string replyTo(const std::string& target) { return "reply to " + target + std::string(100, '.'); }

struct Origin {
  explicit Origin(bool tls, HttpServer::Handler handler)
      : server(std::move(handler), tls ? g_certificates->serverFiles() : loopback::TlsFiles{}),
        base((tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server.port())) {}
  HttpServer server;
  const std::string base;
};

// The origin of the fork cases, in a process of its own: this binary again,
// answering each request with replyTo(target) + "@" + its connection number.
// (A server's threads in the forking process would hold OpenSSL's locks
// during their handshakes, which nothing in the library can release.)
constexpr std::string_view kServeFlag = "--serve-origin";

class OriginProcess {
 public:
  explicit OriginProcess(bool tls) {
    int portPipe[2];
    if (pipe2(portPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, portPipe[1], STDOUT_FILENO);
    std::vector<std::string> args = {testsupport::currentExecutable(), std::string(kServeFlag),
                                     tls ? "tls" : "plain", g_certificates->serverCertificate,
                                     g_certificates->serverKey};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(portPipe[1]);
    char line[32] = {};
    const ssize_t got = spawned == 0 ? read(portPipe[0], line, sizeof line - 1) : -1;
    close(portPipe[0]);
    if (got <= 0) throw std::runtime_error("the origin process did not start");
    base = (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(std::atoi(line));
  }
  ~OriginProcess() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  OriginProcess(const OriginProcess&) = delete;
  OriginProcess& operator=(const OriginProcess&) = delete;

  std::string base;

 private:
  pid_t pid_ = -1;
};

[[noreturn]] void serveOrigin(bool tls, const std::string& certificate, const std::string& key) {
  HttpServer server(
      [](const Request& request) {
        return Response::text(200, replyTo(request.target) + "@" + std::to_string(request.connection));
      },
      tls ? loopback::TlsFiles{certificate, key} : loopback::TlsFiles{});
  std::printf("%u\n", server.port());
  std::fflush(stdout);
  for (;;) pause();
}

// get_url of `target` at the origin process: the connection its reply came
// over, or -1 when the reply is not the one for `target`.
long connectionOf(const std::string& base, const std::string& target) {
  const std::string reply = getUrlOf(base + target);
  const std::string expected = replyTo(target) + "@";
  if (!reply.starts_with(expected) || reply.size() == expected.size()) return -1;
  return std::atol(reply.c_str() + expected.size());
}

// Waits up to `limit` for the child; kills it if it is still running.
enum class ChildEnd { kSucceeded, kFailed, kHung };
ChildEnd awaitChild(pid_t child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return ChildEnd::kHung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::kSucceeded : ChildEnd::kFailed;
}

struct ForkCase {
  const char* name;
  bool tls;
  int threadsInside;  // host threads calling get_url while the host forks
  int forks;
  bool threadsReuse = true;  // false: every thread call sets up a new connection
};

void PrintTo(const ForkCase& c, std::ostream* out) { *out << c.name; }

class ConcurrentFork : public ::testing::TestWithParam<ForkCase> {};

// After fork(), parent and child fetch their own paths from the same
// origin at the same time. Each must get its own replies: the child never
// touches the connections it inherited (over TLS that would also break the
// parent's session), and the parent's stay usable.
TEST_P(ConcurrentFork, EachProcessGetsItsOwnRepliesOverItsOwnConnections) {
  const ForkCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // GCC 12's ASan allocator takes no lock across fork(): a child can find
  // it held by a thread that allocated at that moment.
  if (c.threadsInside > 0) GTEST_SKIP() << "the ASan runtime's allocator is not fork-safe with other threads";
#endif
  constexpr int kCalls = 20;  // by each process after each fork
  // Room in the pool for every thread's connection, so that the threads
  // reuse theirs instead of opening one per call; or none, so that forks
  // come while connections are being set up.
  ClientLimits limits;
  limits.pool.idlePerOrigin = c.threadsReuse ? 64 : 0;
  testsupport::ScaledLimits roomy(limits);
  OriginProcess origin(c.tls);

  const long parentConnection = connectionOf(origin.base, "/parent/warm");
  ASSERT_GT(parentConnection, 0);

  // The threads call get_url without pause; the forks begin once each has
  // made a call.
  std::atomic<bool> stop{false};
  std::atomic<int> wrongInThreads{0}, threadsConnected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threadsInside; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        if (connectionOf(origin.base, "/thread/" + std::to_string(t) + "/" + std::to_string(i)) < 0)
          ++wrongInThreads;
        if (i == 0) ++threadsConnected;
      }
    });
  }
  while (threadsConnected < c.threadsInside) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // With one host thread the parent keeps its one connection throughout,
  // and no child ever uses it.
  const bool oneThread = c.threadsInside == 0;
  int wrongInParent = 0, failedChildren = 0, hungChildren = 0;
  for (int round = 0; round < c.forks; ++round) {
    const std::string prefix = "/" + std::to_string(round) + "/";
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only the library and _exit here: the copy of this test process has
      // no other thread, and nothing of the test framework may run.
      int wrong = 0;
      for (int i = 0; i < kCalls; ++i) {
        const long connection = connectionOf(origin.base, "/child" + prefix + std::to_string(i));
        wrong += connection < 0 || connection == parentConnection;
      }
      _exit(wrong == 0 ? 0 : 1);
    }
    for (int i = 0; i < kCalls; ++i) {
      const long connection = connectionOf(origin.base, "/parent" + prefix + std::to_string(i));
      wrongInParent += connection < 0 || (oneThread && connection != parentConnection);
    }
    const ChildEnd end = awaitChild(child, std::chrono::seconds(60));
    failedChildren += end == ChildEnd::kFailed;
    hungChildren += end == ChildEnd::kHung;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  const long after = connectionOf(origin.base, "/parent/after");
  EXPECT_GT(after, 0);
  if (oneThread) {
    EXPECT_EQ(after, parentConnection);
  }

  EXPECT_EQ(wrongInParent, 0)
      << "parent calls with a reply not theirs, or (one host thread) not over its connection";
  EXPECT_EQ(wrongInThreads.load(), 0);
  EXPECT_EQ(failedChildren, 0) << "children that got a reply not theirs or used the parent's connection";
  EXPECT_EQ(hungChildren, 0) << "children that never finished";
}

INSTANTIATE_TEST_SUITE_P(, ConcurrentFork,
                         ::testing::Values(ForkCase{"Http", false, 0, 3}, ForkCase{"Https", true, 0, 3},
                                           ForkCase{"HttpThreadsInside", false, 16, 20},
                                           ForkCase{"HttpsThreadsInside", true, 16, 20},
                                           // New TLS set-ups all the time, which take OpenSSL's locks
                                           ForkCase{"HttpsThreadsConnecting", true, 64, 10, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fork waits for no server. One thread's https call sits in its TLS
// handshake with a server that took the ClientHello and never answers; a
// fork in another thread returns while that handshake is still pending (the
// client has not given up on the connection), and the child's own calls work.
TEST(ForkWhileConnecting, AForkReturnsWhileAnotherThreadsHandshakeIsPending) {
  OriginProcess origin(false);
  ASSERT_GT(connectionOf(origin.base, "/parent/warm"), 0);
  const std::optional<loopback::Listener> listening = loopback::listenOnLoopback(4);
  ASSERT_TRUE(listening);
  const int listener = listening->socket;
  const std::string silent = "https://127.0.0.1:" + std::to_string(listening->port) + "/silent";

  std::thread connecting([&] { getUrlOf(silent); });
  const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  pollfd helloArrived{accepted, POLLIN, 0};
  ASSERT_EQ(poll(&helloArrived, 1, 30'000), 1);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(connectionOf(origin.base, "/child") > 0 ? 0 : 1);

  // Still pending: the ClientHello is all the client sent, and it has not
  // closed its end.
  char bytes[4096];
  while (recv(accepted, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
  }
  const bool stillPending = errno == EAGAIN || errno == EWOULDBLOCK;
  close(accepted);  // the handshake fails now
  connecting.join();
  close(listener);
  EXPECT_TRUE(stillPending) << "the fork returned only once the other thread's handshake had ended";
  EXPECT_EQ(awaitChild(child, std::chrono::seconds(60)), ChildEnd::kSucceeded);
}

// Run as this binary with kListFlag: prints the descriptors it was started
// with, one a line, as "<number> <what it is>".
constexpr std::string_view kListFlag = "--list-descriptors";

[[noreturn]] void listDescriptors() {
  DIR* directory = opendir("/proc/self/fd");
  while (const dirent* entry = directory != nullptr ? readdir(directory) : nullptr) {
    const int descriptor = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || descriptor <= STDERR_FILENO || descriptor == dirfd(directory)) continue;
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) target[0] = '?';
    std::printf("%d %s\n", descriptor, target);
  }
  std::fflush(stdout);
  _exit(0);
}

// What a program this process forks and executes now starts with, besides
// its standard streams.
std::set<std::string> descriptorsOfAProgramStartedNow() {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::string self = testsupport::currentExecutable();
  std::string flag(kListFlag);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    char* argv[] = {self.data(), flag.data(), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  close(output[1]);
  std::string listing;
  char buffer[4096];
  for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
    listing.append(buffer, static_cast<std::size_t>(got));
  close(output[0]);
  waitpid(child, nullptr, 0);
  std::set<std::string> lines;
  for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.insert(listing.substr(start, end - start));
  }
  return lines;
}

// Every descriptor the library opens (its connections, curl's internal
// socket pairs) is closed on exec: a program started while 8 threads are
// inside https calls, some setting up new connections, inherits none of them.
TEST(ExecDuringCalls, AProgramStartedWhileThreadsAreInsideHttpsCallsInheritsNoneOfTheLibrarysDescriptors) {
  OriginProcess origin(true);
  const std::set<std::string> before = descriptorsOfAProgramStartedNow();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, threadsStarted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        wrong += connectionOf(origin.base, "/exec/" + std::to_string(t) + "/" + std::to_string(i)) < 0;
        if (i == 0) ++threadsStarted;
      }
    });
  }
  while (threadsStarted < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::set<std::string> inherited;
  for (int round = 0; round < 30; ++round) {
    for (const std::string& line : descriptorsOfAProgramStartedNow()) {
      if (!before.contains(line)) inherited.insert(line);
    }
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  std::string listed;
  for (const std::string& line : inherited) listed += line + "\n";
  EXPECT_TRUE(inherited.empty()) << "descriptors the started program inherited:\n" << listed;
}

// A response with bytes past the end its framing gives: the reply is the
// framed body exactly, and the connection is not used again, since the
// server would answer the next request with those bytes. The bodies pass the
// 16 KiB curl reads at once, so the excess stays behind in the socket or in
// the TLS layer.
TEST(ConnectionReuse, BytesPastAResponsesEndCloseItsConnection) {
  const std::string body(20000, 'b');
  const std::string smuggled = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nWRONG";
  char chunkSize[16];
  std::snprintf(chunkSize, sizeof chunkSize, "%zx", body.size());
  struct Case {
    const char* name;
    std::string response;
  };
  const Case cases[] = {
      {"Content-Length short of what is sent",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + smuggled},
      {"data after the zero-size chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                             std::string(chunkSize) + "\r\n" + body + "\r\n0\r\n\r\n" +
                                             std::string(20000, 'j') + smuggled},
  };
  for (bool tls : {false, true}) {
    for (const Case& c : cases) {
      const std::string name = std::string(tls ? "https, " : "http, ") + c.name;
      Origin origin(tls, [&](const Request& request) {
        if (request.target == "/malformed") return Response{c.response, Response::Then::kKeepOpen};
        return Response::text(200, replyTo(request.target));
      });
      ASSERT_EQ(getUrlOf(origin.base + "/before"), replyTo("/before")) << name;
      EXPECT_EQ(getUrlOf(origin.base + "/malformed"), body) << name;
      // The reply can be complete before the server has written the bytes
      // past its end (a TLS server writes them in later records); until they
      // are in, the connection looks quiet. Wait for the server to have
      // written them, then a moment for loopback to deliver them.
      const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (origin.server.responsesWritten() < 2 && std::chrono::steady_clock::now() < waitEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_GE(origin.server.responsesWritten(), 2u) << name << ": the server did not finish its response";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(getUrlOf(origin.base + "/next"), replyTo("/next")) << name;
      EXPECT_EQ(getUrlOf(origin.base + "/after"), replyTo("/after")) << name;
      const std::vector<Request> requests = origin.server.requests();
      ASSERT_EQ(requests.size(), 4u) << name;
      EXPECT_EQ(requests[1].connection, requests[0].connection) << name << ": a sound connection is reused";
      EXPECT_NE(requests[2].connection, requests[1].connection) << name;
      EXPECT_EQ(requests[3].connection, requests[2].connection) << name;
    }
  }
}

// A server that closes each connection after its response: every call
// gets its own reply over a connection of its own, and nothing of a closed
// connection (its TLS session included) is looked at again.
TEST(ConnectionReuse, AConnectionTheServerClosedIsNotReused) {
  for (bool tls : {false, true}) {
    Origin origin(tls, [](const Request& request) {
      Response response = Response::text(200, replyTo(request.target), {"Connection: close"});
      response.then = Response::Then::kClose;
      return response;
    });
    for (const char* target : {"/1", "/2", "/3"}) {
      EXPECT_EQ(getUrlOf(origin.base + target), replyTo(target)) << (tls ? "https " : "http ") << target;
    }
    EXPECT_EQ(origin.server.connectionCount(), 3u) << (tls ? "https" : "http");
  }
}

// An HTTP/2 connection that can take no further request is not used again:
// its server sent GOAWAY with the last response, or GOAWAY or settings that
// allow no new stream while the connection was idle. The next call opens a
// connection of its own. (Used again, the call would wait for a stream that
// never opens until its slow-transfer bound.) A GOAWAY that crosses the next
// request refuses it unanswered: it goes again over a new connection. Settings
// that allow no new stream, sent with the last response, are read by curl
// alone: the next call's request stays queued in it, and goes again over a new
// connection once its slow-transfer window has brought nothing.
struct RefusalCase {
  const char* name;
  testsupport::Http2RefusingServer::Refusal refusal;
  testsupport::Http2RefusingServer::When when;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Http2Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Http2Refusal, TheNextCallOpensANewConnection) {
  const RefusalCase& c = GetParam();
  ClientLimits limits;
  limits.slowWindow = std::chrono::milliseconds(3000);  // a reused, refused connection fails in 3 s
  testsupport::ScaledLimits quick(limits);
  testsupport::Http2RefusingServer server(g_certificates->serverFiles(), c.refusal, c.when);
  EXPECT_EQ(getUrlOf(server.url("/first")), "reply 1");
  if (c.when == testsupport::Http2RefusingServer::When::kOnceIdle) server.refuseIdleConnections();
  EXPECT_EQ(getUrlOf(server.url("/second")), "reply 2");
  EXPECT_EQ(server.connectionCount(), 2u);
}

using Refusal = testsupport::Http2RefusingServer::Refusal;
using When = testsupport::Http2RefusingServer::When;
INSTANTIATE_TEST_SUITE_P(
    , Http2Refusal,
    ::testing::Values(RefusalCase{"NoNewStreamsWithTheResponse", Refusal::kNoNewStreams, When::kWithTheResponse},
                      RefusalCase{"NoNewStreamsOnceIdle", Refusal::kNoNewStreams, When::kOnceIdle},
                      RefusalCase{"GoawayWithTheResponse", Refusal::kGoaway, When::kWithTheResponse},
                      RefusalCase{"GoawayOnceIdle", Refusal::kGoaway, When::kOnceIdle},
                      RefusalCase{"GoawayAtTheNextRequest", Refusal::kGoaway, When::kAtTheNextRequest}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vodbridge::http

int main(int argc, char** argv) {
  if (argc == 2 && argv[1] == vodbridge::http::kListFlag) vodbridge::http::listDescriptors();
  if (argc == 5 && argv[1] == vodbridge::http::kServeFlag)
    vodbridge::http::serveOrigin(argv[2] == std::string("tls"), argv[3], argv[4]);
  // Direct connections, and the test CA as the only trusted certificate.
  testsupport::TempDir directory;
  testsupport::TestCertificates certificates = testsupport::makeTestCertificates(directory);
  vodbridge::http::g_certificates = &certificates;
  std::filesystem::create_directory(directory.file("empty"));
  vodbridge::process::Settings settings;
  settings.certFile = certificates.caCertificate;
  settings.certDirectories = directory.file("empty");
  testsupport::startWithSettings(settings);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
