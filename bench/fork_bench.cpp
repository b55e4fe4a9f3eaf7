// SPDX-License-Identifier: MIT
// How long fork() takes in a host whose other threads are inside get_url:
//   idle:             no other thread in the library (the floor)
//   plain_calls:      8 threads making plain-http calls to a loopback server
//   slow_connects:    the same, plus 8 threads whose https calls sit in
//                     connection set-ups that do not end: 4 in a TCP
//                     handshake no one answers (a full backlog), 4 in a TLS
//                     handshake no one answers (a server that never accepts)
// The time is that of fork() in the parent (mean; p99_ms and max_ms beside
// it); the child exits at once and is reaped outside the timing.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cipher/cipher.h"
#include "loopback/http_server.h"
#include "loopback/listener.h"
#include "support/test_environment.h"
#include "support/test_seams.h"
#include "vodbridge.h"

namespace {

// Host threads calling get_url on one address until stopped.
class CallingThreads {
 public:
  CallingThreads(int count, const std::string& url) : cipher_(vodbridge::cipher::encrypt(url)) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        while (!stop_) free_ptr(get_url(cipher_.data()));
      });
    }
  }
  ~CallingThreads() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::string cipher_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// A TLS server that completes TCP handshakes (in the kernel's backlog) and
// never reads a ClientHello.
class NeverAccepting {
 public:
  NeverAccepting() {
    const std::optional<loopback::Listener> listening = loopback::listenOnLoopback(128);
    if (!listening) throw std::runtime_error("cannot listen on 127.0.0.1");
    listener_ = listening->socket;
    port_ = listening->port;
  }
  ~NeverAccepting() { close(listener_); }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

enum class Load { kIdle, kPlainCalls, kSlowConnects };

struct Servers {
  loopback::HttpServer plain{[](const loopback::Request&) { return loopback::Response::text(200, "ok"); }};
  testsupport::UnansweredPort tcpSilent;
  NeverAccepting tlsSilent;
};
Servers* g_servers = nullptr;

void forkWhile(benchmark::State& state, Load load) {
  std::vector<std::unique_ptr<CallingThreads>> threads;
  if (load != Load::kIdle) threads.push_back(std::make_unique<CallingThreads>(8, g_servers->plain.url("/")));
  if (load == Load::kSlowConnects) {
    threads.push_back(std::make_unique<CallingThreads>(
        4, "https://127.0.0.1:" + std::to_string(g_servers->tcpSilent.port()) + "/"));
    threads.push_back(std::make_unique<CallingThreads>(
        4, "https://127.0.0.1:" + std::to_string(g_servers->tlsSilent.port()) + "/"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the threads are in their calls
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) _exit(0);
    const auto end = std::chrono::steady_clock::now();
    seconds.push_back(std::chrono::duration<double>(end - start).count());
    state.SetIterationTime(seconds.back());
    if (child < 0) {
      state.SkipWithError("fork failed");
      break;
    }
    waitpid(child, nullptr, 0);
  }
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  state.counters["p99_ms"] = seconds[seconds.size() * 99 / 100] * 1e3;
  state.counters["max_ms"] = seconds.back() * 1e3;
}

}  // namespace

BENCHMARK_CAPTURE(forkWhile, idle, Load::kIdle)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(forkWhile, plain_calls, Load::kPlainCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(forkWhile, slow_connects, Load::kSlowConnects)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  testsupport::TempDir directory;
  testsupport::TestCertificates certificates = testsupport::makeTestCertificates(directory);
  vodbridge::process::Settings settings;  // direct connections, the test CA trusted
  settings.certFile = certificates.caCertificate;
  testsupport::startWithSettings(settings);
  Servers servers;
  g_servers = &servers;
  free_ptr(get_url(
      const_cast<char*>(vodbridge::cipher::encrypt(servers.plain.url("/")).c_str())));  // the client is made
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
