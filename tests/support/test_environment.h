// SPDX-License-Identifier: MIT
#pragma once
// Test fixtures around the loopback HTTP server: temporary directories, TLS
// certificates made with the openssl tool, an HTTP/2 server (nghttpd), a
// port that never completes a TCP handshake, and child processes with an
// environment of their own (the client reads its environment once).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loopback/http_server.h"

namespace testsupport {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// A CA and a server certificate for "localhost" and 127.0.0.1 signed by it,
// generated with the openssl command-line tool. Throws when that fails.
struct TestCertificates {
  std::string caCertificate;  // PEM file
  std::string caKey;
  std::string serverCertificate;
  std::string serverKey;
  loopback::TlsFiles serverFiles() const { return {serverCertificate, serverKey}; }
};
TestCertificates makeTestCertificates(const TempDir& directory, const std::string& prefix = "test");

// A further server certificate with the Common Name "localhost", signed by
// the CA of `ca`, valid for `days` from now (-1: it expired a day ago) for
// the names in `subjectAltName` (empty: it has no subject alternative name).
loopback::TlsFiles issueServerCertificate(const TempDir& directory, const TestCertificates& ca,
                                          const std::string& name, int days, const std::string& subjectAltName);

// nghttpd (HTTP/2 over TLS only) serving `docroot` on 127.0.0.1 with
// `workers` threads. With `verbose` it logs each request's headers; output()
// returns the log so far.
class Http2Server {
 public:
  // Whether the build found nghttpd; without it, making one throws.
  static bool available();

  Http2Server(const std::string& docroot, const TestCertificates& certificates, bool verbose = false,
              int workers = 1);
  Http2Server(const Http2Server&) = delete;
  Http2Server& operator=(const Http2Server&) = delete;
  ~Http2Server();
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string logFile_;
};

// A listening port whose backlog is full, so a connect to it never completes.
class UnansweredPort {
 public:
  UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  ~UnansweredPort();
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// Runs the program `argv` (argv[0] a path) in a child process whose
// environment is this one's without `unset` and with `set` (name, value);
// returns its standard output, or nullopt when it did not exit with status 0
// within `limitSeconds` (it is killed then). A program of its own, not a
// bare fork: a forked copy of a process with threads can inherit held locks.
using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;
std::optional<std::string> runProgram(const std::vector<std::string>& argv, const EnvironmentChanges& set,
                                      const std::vector<std::string>& unset, int limitSeconds = 120);

// The path of the running executable, to run a test binary again as a child.
std::string currentExecutable();

// The environment variables the library reads; children unset them all first.
const std::vector<std::string>& clientEnvironmentVariables();

}  // namespace testsupport
