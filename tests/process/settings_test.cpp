// SPDX-License-Identifier: MIT
// The process's settings: which variable each comes from, none of them in a
// privileged process (a real setuid and setgid host, made here), and the
// test seam that replaces them.
#include "process/settings.h"

#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "loopback/http_server.h"
#include "support/reply.h"
#include "support/test_environment.h"
#include "vodbridge.h"

namespace vodbridge::process {
namespace {

// The environment readSettings() sees in a case, and the names it asked for.
const std::map<std::string, std::string>* g_environment = nullptr;
// Holds the names in the order asked, with names that have no value included, since lookUp records
// a name before it searches the map.
std::vector<std::string> g_asked;

// A plain function carries no state of its own, so the map and the list it works on are globals.
// The pointer it returns points into the map's own string, which must stay alive and unchanged
// while it is in use.
const char* lookUp(const char* name) {
  g_asked.emplace_back(name);
  auto found = g_environment->find(name);
  return found == g_environment->end() ? nullptr : found->second.c_str();
}

// Clears the record first, so that afterwards g_asked holds the names of this one read and nothing
// from an earlier case.
Settings readFrom(const std::map<std::string, std::string>& environment, bool secureExecution = false) {
  g_environment = &environment;
  g_asked.clear();
  return readSettings(&lookUp, secureExecution);
}

// Puts nine fields on one line so that a single comparison covers them all. Values go in
// untrimmed: a budget of " 8M " reads "budget= 8M  http=", which shows that the blanks are still
// there.
std::string described(const Settings& s) {
  return "trace=" + s.trace + " budget=" + s.memoryBudget + " http=" + s.httpProxy + " https=" + s.httpsProxy +
         " no=" + s.noProxy + " cgi=" + (s.cgi ? "yes" : "no") + " file=" + s.certFile + " dirs=" +
         s.certDirectories + " secure=" + (s.secureExecution ? "yes" : "no");
}

TEST(Settings, EachComesFromItsVariable) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string expected;
  };
  const Case cases[] = {
      {"none", {}, "trace= budget= http= https= no= cgi=no file= dirs= secure=no"},
      {"every upper-case name",
       {{"VODBRIDGE_TRACE", "/t"}, {"VODBRIDGE_MEMORY_BUDGET", " 8M "}, {"HTTP_PROXY", "hp:1"},
        {"HTTPS_PROXY", "sp:2"}, {"NO_PROXY", "a,b"}, {"REQUEST_METHOD", "GET"}, {"SSL_CERT_FILE", "/f"},
        {"SSL_CERT_DIR", "/d:/e"}},
       "trace=/t budget= 8M  http=hp:1 https=sp:2 no=a,b cgi=yes file=/f dirs=/d:/e secure=no"},
      {"lower-case proxy names", {{"http_proxy", "l1"}, {"https_proxy", "l2"}, {"no_proxy", "l3"}},
       "trace= budget= http=l1 https=l2 no=l3 cgi=no file= dirs= secure=no"},
      {"upper case first", {{"HTTP_PROXY", "U"}, {"http_proxy", "l"}, {"NO_PROXY", "U"}, {"no_proxy", "l"}},
       "trace= budget= http=U https= no=U cgi=no file= dirs= secure=no"},
      {"an empty value counts as unset",
       {{"HTTP_PROXY", ""}, {"http_proxy", "l"}, {"REQUEST_METHOD", ""}, {"VODBRIDGE_TRACE", ""}},
       "trace= budget= http=l https= no= cgi=no file= dirs= secure=no"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(described(readFrom(c.environment)), c.expected) << c.name;
  }
  // Test children start without any of them.
  const std::vector<std::string>& cleared = testsupport::clientEnvironmentVariables();
  // These are the names from the last case, as each readFrom starts the list afresh. That case has
  // an empty HTTP_PROXY and no HTTPS_PROXY or NO_PROXY, so the lower-case names are looked up too;
  // a case with the upper-case ones set could ask for fewer names.
  for (const std::string& name : g_asked) {
    EXPECT_NE(std::find(cleared.begin(), cleared.end(), name), cleared.end()) << name << " is not cleared for children";
  }
}

TEST(Settings, APrivilegedProcessAsksForNone) {
  const std::map<std::string, std::string> environment = {{"VODBRIDGE_TRACE", "/t"}, {"HTTP_PROXY", "p"}};
  EXPECT_EQ(described(readFrom(environment, true)),
            "trace= budget= http= https= no= cgi=no file= dirs= secure=yes");
  // Empty fields alone could also mean values that were read and then dropped; the empty list
  // shows that no lookup was made.
  EXPECT_TRUE(g_asked.empty());
}

// Works once per process and needs settings() not to have been read before it. The replacement
// then stays for the rest of this process, which is why the setuid and setgid test looks at
// settings in child processes.
TEST(Settings, TheSeamReplacesThemOnlyBeforeTheFirstRead) {
  Settings replacement;
  replacement.httpProxy = "seam:1";
  ASSERT_TRUE(TestSeam::startWith(replacement));
  EXPECT_EQ(settings().httpProxy, "seam:1");
  replacement.httpProxy = "late:2";
  EXPECT_FALSE(TestSeam::startWith(replacement));
  EXPECT_EQ(settings().httpProxy, "seam:1");
}

constexpr std::string_view kChildFlag = "--settings-child";

enum class Privilege { kNone, kSetgid, kSetuid };

// A group of this process's other than its real one (root may take any),
// or nullopt.
std::optional<gid_t> anotherGroup() {
  if (geteuid() == 0) return getgid() == 65534 ? 0 : 65534;
  // Asked with size 0, getgroups returns the count; the second call fills the list and the resize
  // drops entries it did not fill. max turns a failure's -1 into an empty list.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<std::size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  for (gid_t group : groups) {
    // A program setgid to the real group would run with equal real and effective groups, so the
    // kernel would not mark it as privileged.
    if (group != getgid()) return group;
  }
  return std::nullopt;
}

// Makes `host` a setuid or setgid program; false (with why) where this
// system or user cannot.
bool makePrivileged(const std::string& host, Privilege how, std::string& why) {
  if (how == Privilege::kSetuid) {
    if (geteuid() != 0) {
      why = "only root can hand a program to another user";
      return false;
    }
    // The owner changes first because chown can clear the setuid and setgid bits of an executable.
    // An ID of -1 leaves the group as it is. If either call fails, `why` stays empty and the
    // caller prints its own general reason.
    return chown(host.c_str(), 65534, static_cast<gid_t>(-1)) == 0 && chmod(host.c_str(), 04755) == 0;
  }
  const std::optional<gid_t> group = anotherGroup();
  if (!group) {
    why = "this user belongs to no second group";
    return false;
  }
  return chown(host.c_str(), static_cast<uid_t>(-1), *group) == 0 && chmod(host.c_str(), 02755) == 0;
}

// Runs copies of this test program with the same kinds of settings and different privileges. The
// reply shows which way the request went: "direct" comes from the origin, "via proxy" from the
// proxy.
TEST(Settings, SetuidAndSetgidHostsIgnoreTheEnvironment) {
  loopback::HttpServer origin([](const loopback::Request&) { return loopback::Response::text(200, "direct"); });
  loopback::HttpServer proxy([](const loopback::Request&) { return loopback::Response::text(200, "via proxy"); });
  testsupport::TempDir directory;
  // The setuid host runs as user 65534 and needs search permission on this directory to reach what
  // is below it.
  ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);
  const std::string open = directory.file("open");
  std::filesystem::create_directory(open);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);  // a trace file could be made here by any user
  // Not a loopback name, so that a proxy would be used; curl resolves it to loopback.
  const std::string address = "http://far.localhost:" + std::to_string(origin.port()) + "/";

  struct Case {
    const char* name;
    Privilege how;
  };
  const Case cases[] = {{"unprivileged", Privilege::kNone}, {"setgid", Privilege::kSetgid},
                        {"setuid", Privilege::kSetuid}};
  for (const Case& c : cases) {
    const std::string host = directory.file(std::string("host-") + c.name);
    // A copy for each case, so that the owner and mode changes never touch the running test
    // program.
    std::filesystem::copy_file(testsupport::currentExecutable(), host);
    ASSERT_EQ(chmod(host.c_str(), 0755), 0);
    std::string why;
    if (c.how != Privilege::kNone && !makePrivileged(host, c.how, why)) {
      std::printf("%s: not tried: %s\n", c.name, why.empty() ? "chown or chmod failed" : why.c_str());
      continue;
    }
    const std::string trace = open + "/trace-" + c.name + ".log";
    const testsupport::EnvironmentChanges environment = {
        {"VODBRIDGE_TRACE", trace},           {"HTTP_PROXY", proxy.authority()},
        {"VODBRIDGE_MEMORY_BUDGET", "8M"},   {"SSL_CERT_FILE", directory.file("ca.pem")},
        {"SSL_CERT_DIR", directory.path()},  {"NO_PROXY", "example.org"}};
    const auto output = testsupport::runProgram({host, std::string(kChildFlag), address}, environment,
                                                testsupport::clientEnvironmentVariables());
    ASSERT_TRUE(output) << c.name << ": the host did not run";
    if (c.how == Privilege::kNone) {
      EXPECT_EQ(*output, "secure=0 trace=" + trace + " budget=8M http=" + proxy.authority() +
                             " no=example.org file=" + directory.file("ca.pem") + " dirs=" + directory.path() +
                             "\nvia proxy")
          << c.name;
      // This is the control for the privileged cases: the same directory and variable do produce a
      // trace, so a missing one there means that the setting was ignored.
      EXPECT_TRUE(std::filesystem::exists(trace)) << c.name << ": the trace was not written";
      continue;
    }
    if (output->starts_with("secure=0")) {
      std::printf("%s: not tried: the kernel runs the host unprivileged here (a nosuid mount?)\n", c.name);
      continue;
    }
    EXPECT_EQ(*output, "secure=1 trace= budget= http= no= file= dirs=\ndirect") << c.name;
    EXPECT_FALSE(std::filesystem::exists(trace)) << c.name << ": the privileged host wrote a trace";
  }
}

}  // namespace
}  // namespace vodbridge::process

// As a child: what this process's settings hold, then get_url of the address.
int main(int argc, char** argv) {
  // Decided before GoogleTest sees the arguments, so a child never runs the tests, which would
  // start children again.
  if (argc == 3 && argv[1] == vodbridge::process::kChildFlag) {
    const vodbridge::process::Settings& s = vodbridge::process::settings();
    // The secure value comes from the kernel's own flag and not from the settings under test, so
    // the parent can tell a host that gained no privilege from one whose settings are wrong. The
    // parent compares this line as a whole, so its format and the expected strings must change
    // together.
    std::printf("secure=%d trace=%s budget=%s http=%s no=%s file=%s dirs=%s\n",
                static_cast<int>(getauxval(AT_SECURE) != 0), s.trace.c_str(), s.memoryBudget.c_str(),
                s.httpProxy.c_str(), s.noProxy.c_str(), s.certFile.c_str(), s.certDirectories.c_str());
    std::string address = vodbridge::cipher::encrypt(argv[2]);
    std::fputs(testsupport::takeReply(get_url(address.data())).c_str(), stdout);
    // Ended without the exit handlers: the leak check of an ASan build cannot
    // run in a setuid process (the process cannot be traced) and fails it.
    std::fflush(stdout);
    std::_Exit(0);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
