// SPDX-License-Identifier: MIT
// Where trace lines go: the sink VODBRIDGE_TRACE names, opened once.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "process/settings.h"
#include "trace/sink.h"
#include "trace/trace.h"

namespace vodbridge::trace {
namespace detail {

std::atomic<int> sinkDescriptor{kUnread};

}  // namespace detail
namespace {

enum class Kind {
  kFile,    // a regular file: a write never waits
  kPipe,    // a pipe or named pipe, non-blocking: a full one refuses the line whole
  kSocket,  // written with send(), which can be told not to wait
  kOther,   // a terminal or the like, as standard error was given
};

struct Sink {
  int descriptor = detail::kOff;
  Kind kind = Kind::kFile;
};

// `descriptor` moved above the standard streams (so that a host whose 0 to
// 2 were closed never finds the trace on them), close-on-exec; -1 if it
// cannot be.
int aboveStandardStreams(int descriptor) noexcept {
  if (descriptor < 0 || descriptor > STDERR_FILENO) return descriptor;
  const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(descriptor);
  return moved;
}

Kind kindOf(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return Kind::kFile;
  if (S_ISFIFO(status.st_mode)) return Kind::kPipe;
  if (S_ISSOCK(status.st_mode)) return Kind::kSocket;
  return Kind::kOther;
}

// Standard error, if it is open now: a descriptor of our own for it. A pipe
// is opened anew, non-blocking, so that a slow reader loses lines rather than
// holding calls, without changing the flags of the host's descriptor.
Sink openStandardError() noexcept {
  struct stat status;
  if (fstat(STDERR_FILENO, &status) != 0) return {};
  Sink sink{-1, kindOf(status)};
  if (sink.kind == Kind::kPipe) {
    sink.descriptor =
        aboveStandardStreams(::open("/proc/self/fd/2", O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  }
  if (sink.descriptor < 0) {
    if (sink.kind == Kind::kPipe) sink.kind = Kind::kOther;  // blocking, as the host's
    sink.descriptor = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  }
  if (sink.descriptor < 0) return {};
  return sink;
}

// The file or named pipe at `path`, created (mode 0600) if there is none.
// Refused: a symbolic link, anything but a regular file or a named pipe, and
// one that another user owns (they could read the lines, or have planted it).
Sink openPath(const char* path) noexcept {
  // Non-blocking: a named pipe without a reader must not hold the host.
  const int descriptor =
      ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0600);
  if (descriptor < 0) return {};
  struct stat status;
  const bool usable = fstat(descriptor, &status) == 0 && status.st_uid == geteuid() &&
                      (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode));
  if (!usable) {
    ::close(descriptor);
    return {};
  }
  Sink sink{aboveStandardStreams(descriptor), kindOf(status)};
  if (sink.descriptor < 0) return {};
  return sink;
}

// No trace when the sink cannot be had: a reply never depends on it.
Sink openFromSettings() noexcept {
  const std::string& setting = process::settings().trace;
  if (setting.empty()) return {};
  if (setting == "stderr") return openStandardError();
  return openPath(setting.c_str());
}

const Sink& sink() noexcept {
  static const Sink opened = openFromSettings();
  return opened;
}

// The rest of a line that a socket took only in part, within a short wait:
// the line is whole or, past the wait, cut off.
constexpr auto kSocketRestWait = std::chrono::milliseconds(200);

bool sendWhole(int descriptor, std::string_view bytes) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + kSocketRestWait;
  bool started = false;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      started = true;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && started) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd wait{descriptor, POLLOUT, 0};
      if (left.count() > 0 && ::poll(&wait, 1, static_cast<int>(left.count())) > 0) continue;
    }
    return false;
  }
  return true;
}

// write(2) once, retried only when a signal came first. A reader that went
// away must not kill the host with SIGPIPE: the signal is blocked for the
// write and taken back if the write raised it.
bool writeOnce(const Sink& to, std::string_view bytes) noexcept {
  if (to.kind == Kind::kSocket) return sendWhole(to.descriptor, bytes);
  const bool mayRaiseSigpipe = to.kind != Kind::kFile;
  sigset_t pipeSignal, previous;
  bool pending = false;
  if (mayRaiseSigpipe) {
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
  if (mayRaiseSigpipe) {
    if (written < 0 && errno == EPIPE && !pending) {
      const timespec now{};
      while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace

bool detail::openSink() noexcept {
  const int descriptor = sink().descriptor;
  sinkDescriptor.store(descriptor, std::memory_order_relaxed);
  return descriptor >= 0;
}

bool writeLine(std::string_view line) noexcept {
  const Sink& to = sink();
  if (to.descriptor < 0) return true;
  const int savedErrno = errno;
  const bool written = writeOnce(to, line);
  errno = savedErrno;
  return written;
}

}  // namespace vodbridge::trace
