#include "videolist_commands.h"

#include <cstdio>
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

// The reply of api_json, printed on one line (or laid out for people when
// `pretty`); whether it is a success.
bool printApiJson(std::string encurl, std::string t, std::string pg, std::string h,
                  bool pretty = false) {
  Reply reply(api_json(encurl.data(), t.data(), pg.data(), h.data()));
  std::printf("%s\n", pretty ? indentJson(reply.get()).c_str() : reply.get());
  return std::string_view(reply.get()).starts_with("{\"code\":1,");
}

const Command& listCommand() {
  for (const Command& c : commands()) {
    if (std::string_view(c.name) == "list") return c;
  }
  std::abort();
}

}  // namespace

int runList(const Args& args) {
  Args values;
  bool plain = false;
  bool pretty = false;
  for (const std::string& arg : args) {
    if (arg == "--plain") {
      plain = true;
    } else if (arg == "--pretty") {
      pretty = true;
    } else {
      values.push_back(arg);
    }
  }
  if (values.size() != 4) return usageError(listCommand(), "expected ENCURL T PG H");
  const std::string encurl = plain ? encrypted(values[0]) : values[0];
  return printApiJson(encurl, values[1], values[2], values[3], pretty) ? kExitOk : kExitFailure;
}

int runDemo(const Args& args) {
  if (!args.empty()) {
    std::fputs("vodbridge demo: takes no arguments\nusage: vodbridge demo\n", stderr);
    return kExitUsage;
  }
  try {
    CatalogueServer server{std::string(kDemoPage)};
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/api.php/provide/vod/";
    const std::string encurl = encrypted(base);
    std::printf("catalogue server: %s (a sample page of 3 records)\n", base.c_str());
    std::printf("encrypted base:   %s\n", encurl.c_str());
    std::printf("api_json(encrypted base, t=\"13\", pg=\"1\", h=\"24\") replies:\n");
    std::fflush(stdout);
    const bool ok = printApiJson(encurl, "13", "1", "24");
    std::printf("the server saw:   GET %s\n", server.lastTarget().c_str());
    return ok ? kExitOk : kExitFailure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vodbridge demo: %s\n", e.what());
    return kExitFailure;
  }
}

}  // namespace cli
