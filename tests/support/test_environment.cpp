// SPDX-License-Identifier: MIT
#include "support/test_environment.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern "C" char** environ;

namespace testsupport {
namespace {

constexpr const char* kNewEcKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

void runOrThrow(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test setup failed: " + command);
  }
}

std::uint16_t freeLoopbackPort() {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

bool accepts(std::uint16_t port) {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  bool ok = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return ok;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vodbridge-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(std::string_view name, std::string_view content) const {
  std::ofstream out(file(name), std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

TestCertificates makeTestCertificates(const TempDir& directory, const std::string& prefix) {
  TestCertificates files;
  std::string base = directory.file(prefix);
  files.caCertificate = base + "-ca.pem";
  files.caKey = base + "-ca.key";
  runOrThrow("openssl req -x509" + std::string(kNewEcKey) + " -keyout " + files.caKey + " -out " +
             files.caCertificate + " -days 3 -subj /CN=vodbridge-test-ca-" + prefix +
             " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  loopback::TlsFiles server =
      issueServerCertificate(directory, files, prefix + "-server", 3, "DNS:localhost,IP:127.0.0.1");
  files.serverCertificate = server.certificateChain;
  files.serverKey = server.privateKey;
  return files;
}

loopback::TlsFiles issueServerCertificate(const TempDir& directory, const TestCertificates& ca,
                                          const std::string& name, int days, const std::string& subjectAltName) {
  std::string base = directory.file(name);
  loopback::TlsFiles files{base + ".pem", base + ".key"};
  directory.write(name + ".ext",
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n" +
                      (subjectAltName.empty() ? "" : "subjectAltName=" + subjectAltName + "\n"));
  runOrThrow("openssl req" + std::string(kNewEcKey) + " -keyout " + files.privateKey + " -out " + base +
             ".csr -subj /CN=localhost");
  runOrThrow("openssl x509 -req -in " + base + ".csr -CA " + ca.caCertificate + " -CAkey " + ca.caKey +
             " -CAcreateserial -days " + std::to_string(days) + " -out " + files.certificateChain + " -extfile " +
             base + ".ext");
  return files;
}

bool Http2Server::available() { return std::string_view(VODBRIDGE_NGHTTPD) != ""; }

Http2Server::Http2Server(const std::string& docroot, const TestCertificates& certificates, bool verbose,
                         int workers) {
  if (!available()) throw std::runtime_error("nghttpd was not found when the build was configured");
  logFile_ =
      docroot + "/../nghttpd-" + std::to_string(getpid()) + "-" + std::to_string(freeLoopbackPort()) + ".log";
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freeLoopbackPort();
    pid_ = fork();
    if (pid_ == 0) {
      int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      std::string port = std::to_string(port_);
      std::string workerCount = "--workers=" + std::to_string(workers);
      std::vector<const char*> argv = {"nghttpd", "-a", "127.0.0.1", "-d", docroot.c_str(), workerCount.c_str()};
      if (verbose) argv.push_back("-v");
      argv.insert(argv.end(),
                  {port.c_str(), certificates.serverKey.c_str(), certificates.serverCertificate.c_str(), nullptr});
      execv(VODBRIDGE_NGHTTPD, const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    for (int wait = 0; wait < 200; ++wait) {
      if (accepts(port_)) return;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;  // it exited: the port was taken, or no nghttpd
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  throw std::runtime_error("cannot start nghttpd");
}

Http2Server::~Http2Server() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove(logFile_, ignored);
}

std::string Http2Server::url(std::string_view path) const {
  return "https://localhost:" + std::to_string(port_) + std::string(path);
}

std::string Http2Server::output() const {
  std::ifstream in(logFile_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

UnansweredPort::UnansweredPort() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 0);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  for (int i = 0; i < 4; ++i) {  // never accepted: they fill the backlog
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(filler);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

UnansweredPort::~UnansweredPort() {
  for (int filler : fillers_) ::close(filler);
  ::close(listener_);
}

const std::vector<std::string>& clientEnvironmentVariables() {
  static const std::vector<std::string> names = {"HTTP_PROXY",
                                                 "http_proxy",
                                                 "HTTPS_PROXY",
                                                 "https_proxy",
                                                 "NO_PROXY",
                                                 "no_proxy",
                                                 "ALL_PROXY",
                                                 "all_proxy",
                                                 "REQUEST_METHOD",
                                                 "SSL_CERT_FILE",
                                                 "SSL_CERT_DIR",
                                                 "SSLKEYLOGFILE",
                                                 "VODBRIDGE_MEMORY_BUDGET",
                                                 "VODBRIDGE_TRACE"};
  return names;
}

std::string currentExecutable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::optional<std::string> runProgram(const std::vector<std::string>& argv, const EnvironmentChanges& set,
                                      const std::vector<std::string>& unset, int limitSeconds) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    std::string name(text.substr(0, text.find('=')));
    bool dropped = std::find(unset.begin(), unset.end(), name) != unset.end() ||
                   std::any_of(set.begin(), set.end(), [&](const auto& change) { return change.first == name; });
    if (!dropped) environment.emplace_back(text);
  }
  for (const auto& [name, value] : set) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = argv;
  std::vector<char*> args;
  for (std::string& argument : arguments) args.push_back(argument.data());
  args.push_back(nullptr);

  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
  pid_t child = -1;
  int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(channel[1]);
  if (spawned != 0) {
    ::close(channel[0]);
    return std::nullopt;
  }
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  bool timedOut = false;
  char buffer[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{channel[0], POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace testsupport
