// SPDX-License-Identifier: MIT
#include "process/settings.h"

#include <sys/auxv.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "process/lifetime.h"

namespace vodbridge::process {
namespace {

const char* secureLookUp(const char* name) { return secure_getenv(name); }

std::string valueOf(const char* (*lookUp)(const char*), std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = lookUp(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// What TestSeam::startWith puts in place of the environment, before the
// first read.
Lifetime<std::optional<Settings>>& replacement() {
  static Lifetime<std::optional<Settings>> held;
  return held;
}
std::atomic<bool> g_read{false};

}  // namespace

Settings readSettings(const char* (*lookUp)(const char* name), bool secureExecution) {
  Settings read;
  read.secureExecution = secureExecution;
  if (secureExecution) return read;
  read.trace = valueOf(lookUp, {"VODBRIDGE_TRACE"});
  read.memoryBudget = valueOf(lookUp, {"VODBRIDGE_MEMORY_BUDGET"});
  read.httpProxy = valueOf(lookUp, {"HTTP_PROXY", "http_proxy"});
  read.httpsProxy = valueOf(lookUp, {"HTTPS_PROXY", "https_proxy"});
  read.noProxy = valueOf(lookUp, {"NO_PROXY", "no_proxy"});
  read.cgi = !valueOf(lookUp, {"REQUEST_METHOD"}).empty();
  read.certFile = valueOf(lookUp, {"SSL_CERT_FILE"});
  read.certDirectories = valueOf(lookUp, {"SSL_CERT_DIR"});
  return read;
}

const Settings& settings() {
  // Never destroyed: a call from another thread, or from a static destructor
  // of the host, may still read it while the process ends.
  static Lifetime<Settings> held([] {
    g_read.store(true, std::memory_order_relaxed);
    const std::optional<Settings>& chosen = *replacement();
    return chosen ? *chosen : readSettings(&secureLookUp, getauxval(AT_SECURE) != 0);
  }());
  return *held;
}

bool TestSeam::startWith(const Settings& settings) {
  if (g_read.load(std::memory_order_relaxed)) return false;
  *replacement() = settings;
  return true;
}

}  // namespace vodbridge::process
