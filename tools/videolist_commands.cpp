#include "videolist_commands.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "catalogue_server.h"
#include "demo_page.h"
#include "indent_json.h"
#include "vodbridge.h"

namespace cli {
namespace {

struct ReplyFree {
  void operator()(char* reply) const { free_ptr(reply); }
};
using Reply = std::unique_ptr<char, ReplyFree>;

std::string encrypted(std::string text) {
  Reply cipher(core_encrypt(text.data()));
  return cipher.get();
}

// Prints the reply of api_json (laid out for people with `pretty`); whether
// it is a success.
bool printApiJson(std::string encurl, std::string t, std::string pg, std::string h, bool pretty) {
  Reply reply(api_json(encurl.data(), t.data(), pg.data(), h.data()));
  const std::string_view text(reply.get());
  std::printf("%s\n", pretty ? indentJson(text).c_str() : reply.get());
  return text.starts_with("{\"code\":1,");
}

// Takes the flag `name` out of `args`; whether it was there.
bool takeFlag(Args& args, std::string_view name) {
  const auto count = std::erase(args, std::string(name));
  return count != 0;
}

const Command& findCommand(std::string_view name) {
  for (const Command& c : commands()) {
    if (name == c.name) return c;
  }
  std::abort();
}

}  // namespace

int runList(const Args& args) {
  Args values = args;
  const bool plain = takeFlag(values, "--plain");
  const bool pretty = takeFlag(values, "--pretty");
  if (values.size() != 4) return usageError(findCommand("list"), "expected ENCURL T PG H");
  const std::string encurl = plain ? encrypted(values[0]) : values[0];
  return printApiJson(encurl, values[1], values[2], values[3], pretty) ? kExitOk : kExitFailure;
}

int runDemo(const Args& args) {
  Args flags = args;
  const bool pretty = takeFlag(flags, "--pretty");
  if (!flags.empty()) return usageError(findCommand("demo"), "takes no arguments but --pretty");
  try {
    CatalogueServer server{std::string(kDemoPage)};
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/api.php/provide/vod/";
    const std::string encurl = encrypted(base);
    std::printf("catalogue server: %s (a sample page of 3 records)\n", base.c_str());
    std::printf("encrypted base:   %s\n", encurl.c_str());
    std::printf("api_json(encrypted base, t=\"13\", pg=\"1\", h=\"24\") replies:\n");
    std::fflush(stdout);
    const bool ok = printApiJson(encurl, "13", "1", "24", pretty);
    std::printf("the server saw:   GET %s\n", server.lastTarget().c_str());
    return ok ? kExitOk : kExitFailure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vodbridge demo: %s\n", e.what());
    return kExitFailure;
  }
}

}  // namespace cli
