// SPDX-License-Identifier: MIT
#include "http/wakeup_pair.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vodbridge::http {
namespace {

// These look at descriptors other threads may be opening and closing at the
// same moment, for what the kernel says of them, and use none: plain system
// calls, which a thread sanitizer does not take for uses of the descriptor.
long descriptorFlags(int descriptor) { return syscall(SYS_fcntl, descriptor, F_GETFD); }

int socketOption(int descriptor, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  return syscall(SYS_getsockopt, descriptor, SOL_SOCKET, option, &value, &length) == 0 ? value : -1;
}

bool isInheritableUnixStream(int descriptor) {
  const long flags = descriptorFlags(descriptor);
  if (flags < 0 || (flags & FD_CLOEXEC) != 0) return false;
  struct stat status;
  if (syscall(SYS_fstat, descriptor, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  return socketOption(descriptor, SO_DOMAIN) == AF_UNIX && socketOption(descriptor, SO_TYPE) == SOCK_STREAM;
}

int bytesToRead(int descriptor) {
  int bytes = -1;
  return syscall(SYS_ioctl, descriptor, FIONREAD, &bytes) == 0 ? bytes : -1;
}

int bytesUnread(int descriptor) {  // sent, and not yet taken by the other end
  int bytes = -1;
  return syscall(SYS_ioctl, descriptor, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// The descriptors open in this process now, in order; empty when /proc is
// not there.
std::vector<int> openDescriptors() {
  std::vector<int> descriptors;
  DIR* directory = opendir("/proc/self/fd");  // close-on-exec itself
  if (directory == nullptr) return descriptors;
  const int own = dirfd(directory);
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int descriptor = std::atoi(entry->d_name);
    if (descriptor != own) descriptors.push_back(descriptor);
  }
  closedir(directory);
  std::sort(descriptors.begin(), descriptors.end());
  return descriptors;
}

}  // namespace

bool markWakeupPairCloseOnExec(CURLM* multi) noexcept {
  std::vector<int> candidates;
  try {
    for (int descriptor : openDescriptors()) {
      if (isInheritableUnixStream(descriptor) && bytesToRead(descriptor) == 0) candidates.push_back(descriptor);
    }
  } catch (...) {
    return false;
  }
  // The end that receives the wake-up byte and the end that sent it, each
  // the only one to change, in both rounds.
  int reader = -1, writer = -1;
  for (int round = 0; round < 2; ++round) {
    if (curl_multi_wakeup(multi) != CURLM_OK) return false;
    int readers = 0, writers = 0;
    for (int descriptor : candidates) {
      if (bytesToRead(descriptor) == 1) {
        ++readers;
        if (round == 0) reader = descriptor;
        else if (descriptor != reader)
          return false;
      }
      if (bytesUnread(descriptor) > 0) {
        ++writers;
        if (round == 0) writer = descriptor;
        else if (descriptor != writer)
          return false;
      }
    }
    curl_multi_poll(multi, nullptr, 0, 0, nullptr);  // takes the byte back
    if (readers != 1 || writers != 1 || reader == writer || bytesToRead(reader) != 0 || bytesUnread(writer) != 0) {
      return false;
    }
  }
  return fcntl(reader, F_SETFD, FD_CLOEXEC) == 0 && fcntl(writer, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace vodbridge::http
