// vodbridge: a command-line host of the library, calling it as any host does.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace {

constexpr const char* kExitStatuses =
    "exit status: 0 done, 1 the library answered with a failure, 2 usage error\n";

void printUsage(std::FILE* out) {
  std::fputs("usage: vodbridge COMMAND [ARGS]\n"
             "       vodbridge COMMAND --help\n"
             "       vodbridge --help | --version\n\ncommands:\n",
             out);
  for (const cli::Command& c : cli::commands()) {
    std::fprintf(out, "  %-8s %s\n", c.name, c.synopsis);
  }
  std::fprintf(out, "\n%s", kExitStatuses);
}

bool isHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stderr);
    return cli::kExitUsage;
  }
  const std::string name = argv[1];
  if (isHelp(name)) {
    printUsage(stdout);
    return cli::kExitOk;
  }
  if (name == "--version") {
    std::printf("vodbridge %s\n", VODBRIDGE_VERSION_STRING);
    return cli::kExitOk;
  }
  for (const cli::Command& command : cli::commands()) {
    if (name != command.name) continue;
    cli::Args args(argv + 2, argv + argc);
    if (args.size() == 1 && isHelp(args[0])) {
      std::printf("usage: vodbridge %s %s\n\n%s\n\n%s", command.name, command.synopsis, command.help,
                  kExitStatuses);
      return cli::kExitOk;
    }
    return command.run(args);
  }
  std::fprintf(stderr, "vodbridge: unknown command \"%s\"\n\n", name.c_str());
  printUsage(stderr);
  return cli::kExitUsage;
}
