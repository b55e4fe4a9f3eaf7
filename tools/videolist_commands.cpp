// SPDX-License-Identifier: MIT
#include "videolist_commands.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "demo_page.h"
#include "indent_json.h"
#include "loopback/catalogue_server.h"
#include "vodbridge.hpp"

namespace cli {
namespace {

// The reply of api_json, printed (laid out for people with `pretty`).
std::string printApiJson(const std::string& encurl, std::string_view t, std::string_view pg, std::string_view h,
                         bool pretty) {
  const std::string text = vodbridge::list_page(encurl, t, pg, h);
  std::printf("%s\n", pretty ? indentJson(text).c_str() : text.c_str());
  return text;
}

bool isSuccess(std::string_view reply) { return reply.starts_with("{\"code\":1,"); }

// "the reply has code 1001" for a reply that starts with {"code":1001,
std::string failureOf(std::string_view reply) {
  constexpr std::string_view kStart = "{\"code\":";
  std::string code;
  if (reply.starts_with(kStart)) {
    for (char c : reply.substr(kStart.size())) {
      if (c < '0' || c > '9') break;
      code += c;
    }
  }
  return code.empty() ? "the reply is not a success" : "the reply has code " + code;
}

}  // namespace

int runList(const Invocation& invocation) {
  const Args& values = invocation.operands;
  const bool plain = invocation.has("--plain");
  const std::string encurl = plain ? vodbridge::encrypt(values[0]) : values[0];
  const std::string reply = printApiJson(encurl, values[1], values[2], values[3], invocation.has("--pretty"));
  if (isSuccess(reply)) return kExitOk;
  std::fflush(stdout);
  return failure("list", invocation, failureOf(reply), plain ? nullptr : &values[0]);
}

int runDemo(const Invocation& invocation) {
  try {
    loopback::CatalogueServer server{std::string(kDemoPage)};
    const std::string base = demoBaseAddress(server.port());
    const std::string encurl = vodbridge::encrypt(base);
    // The reply alone goes to standard output, so that it can be piped to a
    // JSON tool; what the demo did goes to standard error.
    std::fprintf(stderr, "catalogue server: %s (a sample page of 3 records)\n", base.c_str());
    std::fprintf(stderr, "encrypted base:   %s\n", encurl.c_str());
    std::fprintf(stderr,
                 "api_json(encrypted base, t=\"13\", pg=\"1\", h=\"24\"): the reply is on standard output\n");
    const std::string reply = printApiJson(encurl, "13", "1", "24", invocation.has("--pretty"));
    std::fflush(stdout);
    std::fprintf(stderr, "the server saw:   GET %s\n", server.lastTarget().c_str());
    if (isSuccess(reply)) return kExitOk;
    std::fflush(stdout);
    return failure("demo", invocation, failureOf(reply), nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vodbridge demo: %s\n", e.what());
    return kExitFailure;
  }
}

}  // namespace cli
