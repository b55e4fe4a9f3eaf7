// SPDX-License-Identifier: MIT
#include "process/settings.h"

#include <sys/auxv.h>

#include <atomic>
#include <cstdlib>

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

// Never destroyed: a call from another thread, or from a static destructor
// of the host, may still read it while the process ends.
Settings* g_held = nullptr;  // set by TestSeam::startWith, or at the first read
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
  static const Settings* const read = [] {
    if (g_held == nullptr) g_held = new Settings(readSettings(&secureLookUp, getauxval(AT_SECURE) != 0));
    g_read.store(true, std::memory_order_relaxed);
    return g_held;
  }();
  return *read;
}

bool TestSeam::startWith(const Settings& replacement) {
  if (g_read.load(std::memory_order_relaxed)) return false;
  if (g_held == nullptr) g_held = new Settings(replacement);
  else
    *g_held = replacement;
  return true;
}

}  // namespace vodbridge::process
