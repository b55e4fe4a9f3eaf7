// SPDX-License-Identifier: MIT
#pragma once
// What the fault tests share: calls through the two fetching exports, here
// or in a child process with an environment of its own, and the replies they
// make. A test binary's main is runFaultTests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loopback/http_server.h"
#include "support/test_environment.h"

namespace vodbridge::faults {

std::string encrypted(std::string text);
std::string getUrlOf(const std::string& address);

// The query api_json appends (t=1, pg=2, h empty).
inline constexpr const char* kQuery = "?ac=videolist&t=1&pg=2&h=&ids=&wd=";
std::string apiJsonOf(const std::string& base);

struct Call {
  std::string kind;  // "get": get_url of the address; "api": api_json of the base
  std::string address;
};

// The client reads its environment once per process, so calls that depend
// on it run in a child: this binary again, making `calls` with exactly
// `environment` as the client's environment. Their replies, or nullopt if
// the child failed.
std::optional<std::vector<std::string>> repliesInChild(const testsupport::EnvironmentChanges& environment,
                                                       const std::vector<Call>& calls);

// ASCII text as the reply writer writes it inside a string.
std::string asWritten(std::string_view text);

// The start of api_json's 1001 reply for `address`, up to the cause.
std::string requestFailedPrefix(const std::string& address);

inline const std::string kReadFailedReply = "{\"code\":1002,\"msg\":\"读取响应失败\"}";

// What a healthy catalogue server answers, and the reply it makes.
inline const std::string kCatalogueBody = R"({"page":1,"list":[{"dl":{"a":"x"}}]})";
std::string catalogueReply(const std::string& fullUrl);

// A response of exactly these bytes, then `then`.
inline loopback::Response raw(std::string bytes,
                              loopback::Response::Then then = loopback::Response::Then::kClose) {
  return {std::move(bytes), then};
}

// The next calls to a host after a fault: both exports still get through.
void expectHealthy(const std::string& base, const std::string& name);

// As a child (see repliesInChild): makes the calls named on the command
// line. Otherwise runs the tests, with the client environment cleared.
int runFaultTests(int argc, char** argv);

}  // namespace vodbridge::faults
