// SPDX-License-Identifier: MIT
#include "fault_calls.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/reply.h"
#include "support/test_seams.h"
#include "vodbridge.h"

namespace vodbridge::faults {
namespace {

// Wraps the two fetching exports so that tests can pass plain addresses, and builds the replies to
// compare with. repliesInChild runs this same executable with the flag and a list of kind and
// address pairs; runFaultTests sees the flag, makes the calls in order and writes each reply to
// stdout for the parent to split. Both sides must agree on the flag, the pairs and the NUL
// terminator.
constexpr std::string_view kChildFlag = "--calls-in-child";

}  // namespace

using testsupport::takeReply;

std::string encrypted(std::string text) { return takeReply(core_encrypt(text.data())); }

std::string getUrlOf(const std::string& address) {
  std::string cipher = encrypted(address);
  return takeReply(get_url(cipher.data()));
}

std::string apiJsonOf(const std::string& base) {
  std::string cipher = encrypted(base);
  char t[] = "1", pg[] = "2", h[] = "";
  return takeReply(api_json(cipher.data(), t, pg, h));
}

std::optional<std::vector<std::string>> repliesInChild(const testsupport::EnvironmentChanges& environment,
                                                       const std::vector<Call>& calls) {
  std::vector<std::string> argv = {testsupport::currentExecutable(), std::string(kChildFlag)};
  for (const Call& call : calls) {
    argv.push_back(call.kind);
    argv.push_back(call.address);
  }
  auto output = testsupport::runProgram(argv, environment, testsupport::clientEnvironmentVariables());
  if (!output) return std::nullopt;
  std::vector<std::string> replies;
  std::string_view rest = *output;
  // The NUL ends a reply rather than separating two, so empty replies survive: "a\0\0" gives "a"
  // and "". An unterminated tail is dropped, which the count check below then catches.
  for (std::size_t end; (end = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    replies.emplace_back(rest.substr(0, end));
  }
  if (replies.size() != calls.size()) return std::nullopt;
  return replies;
}

std::string asWritten(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

std::string requestFailedPrefix(const std::string& address) {
  return "{\"code\":1001,\"msg\":\"HTTP请求失败: Get \\\"" + asWritten(address) + "\\\": ";
}

// Only page.url varies, and it includes the query, so its ampersands appear escaped.
std::string catalogueReply(const std::string& fullUrl) {
  return R"({"code":1,"data":[{"dl":{"a":"x"},"vod_play_from":"a","vod_play_note":"$$$",)"
         R"("vod_play_server":"no$$$","vod_play_url":"x"}],"msg":"json","page":{"page":1,)"
         R"("pagecount":null,"pagesize":null,"recordcount":null,"url":")" +
         asWritten(fullUrl) + "\"}}";
}

void expectHealthy(const std::string& base, const std::string& name) {
  EXPECT_EQ(getUrlOf(base + "/fine"), kCatalogueBody) << name;
  EXPECT_EQ(apiJsonOf(base + "/fine"), catalogueReply(base + "/fine" + kQuery)) << name;
}

int runFaultTests(int argc, char** argv) {
  // This comes before startWithSettings so that the child keeps the environment its parent chose.
  if (argc >= 2 && argv[1] == kChildFlag) {
    // A kind without an address is ignored, and any kind but "get" goes to api_json.
    for (int i = 2; i + 1 < argc; i += 2) {
      const std::string_view kind = argv[i];
      const std::string reply = kind == "get" ? getUrlOf(argv[i + 1]) : apiJsonOf(argv[i + 1]);
      std::fwrite(reply.data(), 1, reply.size(), stdout);
      std::fputc('\0', stdout);
    }
    return 0;
  }
  // The tests here expect direct connections, whatever this shell has set.
  testsupport::startWithSettings();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace vodbridge::faults
