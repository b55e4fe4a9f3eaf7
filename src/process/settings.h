// SPDX-License-Identifier: MIT
#pragma once
// Every setting the library takes from its environment, read in one place,
// once per process, at the first use of any of them. Later changes to the
// environment have no effect.
//
// A process that runs with privileges its user does not have (setuid,
// setgid, or file capabilities: the kernel's "secure execution" mode) reads
// none of them: whoever starts it controls its environment, and must not
// steer its trace into files, its traffic to a proxy of theirs, or its trust
// to certificates of theirs.

#include <string>

namespace vodbridge::process {

// Each value as the environment holds it; an empty value counts as unset.
struct Settings {
  std::string trace;             // VODBRIDGE_TRACE: where trace lines go
  std::string memoryBudget;      // VODBRIDGE_MEMORY_BUDGET, as written
  std::string httpProxy;         // HTTP_PROXY, else http_proxy
  std::string httpsProxy;        // HTTPS_PROXY, else https_proxy
  std::string noProxy;           // NO_PROXY, else no_proxy
  bool cgi = false;              // REQUEST_METHOD is set: the process is a CGI program
  std::string certFile;          // SSL_CERT_FILE
  std::string certDirectories;   // SSL_CERT_DIR, colon-separated
  bool secureExecution = false;  // privileged: the environment was not read
};

// The settings of this process. The first call reads them; the object lives
// until the process ends.
const Settings& settings();

// The settings as `lookUp` (a getenv-like function: null for an unset name)
// gives them, in a process that runs with privileges or not.
Settings readSettings(const char* (*lookUp)(const char* name), bool secureExecution);

// The one way for tests and benchmarks to change the process's settings.
struct TestSeam {
  // The settings the process starts with, in place of its environment's;
  // before any other thread runs. False, changing nothing, once anything
  // has read them.
  [[nodiscard]] static bool startWith(const Settings& settings);
};

}  // namespace vodbridge::process
