// SPDX-License-Identifier: MIT
// Where trace lines go: the sink VODBRIDGE_TRACE names, opened once.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "process/settings.h"
#include "trace/sink.h"
#include "trace/trace.h"

namespace vodbridge::trace {
namespace detail {

std::atomic<int> sinkDescriptor{kUnread};

}  // namespace detail
namespace {

struct Sink {
  int descriptor = detail::kOff;
  bool mayRaiseSigpipe = false;  // a pipe or socket, whose reader may be gone
};

Sink openFromEnvironment() noexcept {
  const char* setting = process::settings().trace.c_str();
  Sink sink;
  if (*setting == '\0') return sink;
  if (std::strcmp(setting, "stderr") == 0) {
    sink.descriptor = STDERR_FILENO;
  } else {
    // Non-blocking: a named pipe without a reader must not hold the host.
    sink.descriptor = ::open(setting, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (sink.descriptor < 0) return Sink{};  // no trace: a reply never depends on it
  }
  struct stat status;
  sink.mayRaiseSigpipe = fstat(sink.descriptor, &status) != 0 || !S_ISREG(status.st_mode);
  return sink;
}

const Sink& sink() noexcept {
  static const Sink opened = openFromEnvironment();
  return opened;
}

// write(2) once, retried only when a signal came first. A reader that went
// away must not kill the host with SIGPIPE: the signal is blocked for the
// write and taken back if the write raised it.
void writeOnce(const Sink& to, std::string_view bytes) noexcept {
  sigset_t pipeSignal, previous;
  bool pending = false;
  if (to.mayRaiseSigpipe) {
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t waiting;
    pending = sigpending(&waiting) == 0 && sigismember(&waiting, SIGPIPE) == 1;
  }
  ssize_t written;
  do {
    written = ::write(to.descriptor, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (to.mayRaiseSigpipe) {
    if (written < 0 && errno == EPIPE && !pending) {
      const timespec now{};
      while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
}

}  // namespace

bool detail::openSink() noexcept {
  const int descriptor = sink().descriptor;
  sinkDescriptor.store(descriptor, std::memory_order_relaxed);
  return descriptor >= 0;
}

void writeLine(std::string_view line) noexcept {
  const Sink& to = sink();
  if (to.descriptor < 0) return;
  const int savedErrno = errno;
  writeOnce(to, line);
  errno = savedErrno;
}

}  // namespace vodbridge::trace
