// SPDX-License-Identifier: MIT
#include "serve_command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "demo_page.h"
#include "loopback/catalogue_server.h"

namespace cli {
namespace {

constexpr std::chrono::seconds kBackgroundServing{60};  // as the help says

// In the foreground: until SIGINT or SIGTERM.
int serveUntilInterrupted() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // before the server's threads start, which inherit it
  loopback::CatalogueServer server{std::string(kDemoPage)};
  std::printf("%s\n", demoBaseAddress(server.port()).c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stops, &signal);
  return kExitOk;
}

// The child of --background: detached from the terminal and from the
// caller's output (so that "$(vodbridge serve --background)" returns), it
// serves for a while and tells the parent its port through `ready`.
[[noreturn]] void serveDetached(int ready) {
  setsid();
  const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(nothing, fd);
  try {
    loopback::CatalogueServer server{std::string(kDemoPage)};
    const std::string port = std::to_string(server.port());
    (void)!write(ready, port.data(), port.size());
    close(ready);
    std::this_thread::sleep_for(kBackgroundServing);
  } catch (const std::exception&) {
    // the parent reads no port and says so
  }
  _exit(0);
}

int serveInBackground() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    std::perror("vodbridge serve: pipe");
    return kExitFailure;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("vodbridge serve: fork");
    return kExitFailure;
  }
  if (child == 0) {
    close(ready[0]);
    serveDetached(ready[1]);
  }
  close(ready[1]);
  char digits[16] = {};
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(sizeof digits - 1)) {
    const ssize_t n = read(ready[0], digits + got, sizeof digits - 1 - got);
    if (n > 0) {
      got += n;
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(ready[0]);
  if (got == 0) {
    std::fprintf(stderr, "vodbridge serve: the catalogue server did not start\n");
    return kExitFailure;
  }
  std::printf("%s\n", demoBaseAddress(std::stoi(digits)).c_str());
  return kExitOk;
}

}  // namespace

int runServe(const Invocation& invocation) {
  try {
    return invocation.has("--background") ? serveInBackground() : serveUntilInterrupted();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vodbridge serve: %s\n", e.what());
    return kExitFailure;
  }
}

}  // namespace cli
