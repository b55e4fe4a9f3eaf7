// SPDX-License-Identifier: MIT
#include "help.h"

#include <string_view>

#include "library.h"

namespace cli {
namespace {

// Prints the help pages, usage lines and version. Commands and their flags are read from the
// commands() table, so a new entry there shows up without a change here. Both help pages share the
// constant texts, and both usage forms share printSynopsis(). Usage goes to the stream the caller
// picks, since errors need it on standard error; command help and the version go to standard
// output.
constexpr const char* kCommonOptions =
    "  -v, --verbose       turn the library's request trace on, to standard error\n"
    "                      (VODBRIDGE_TRACE=stderr for this run)\n"
    "      --keep-newline  keep the line break that ends standard input\n"
    "  -h, --help          show this help\n"
    "  --                  end the options: what follows are arguments\n";

constexpr const char* kStandardInput =
    "An argument \"-\" is read from standard input (one argument at most); one line\n"
    "break at its end (\"\\n\" or \"\\r\\n\") is dropped unless --keep-newline is given.\n";

constexpr const char* kExitStatuses =
    "Exit status: 0 done, 1 the library answered with a failure, 2 usage error.\n";

// `text` over lines of at most 79 columns, broken at spaces.
void printWrapped(std::FILE* out, std::string_view text) {
  constexpr std::size_t kWidth = 79;
  while (text.size() > kWidth) {
    // The search starts at index 79, one past the last column, so a line of exactly 79 characters
    // followed by a space still fits.
    std::size_t end = text.rfind(' ', kWidth);
    // A word longer than the width is not split: the line runs on to the next space, or to the end
    // of the text if there is none.
    if (end == std::string_view::npos) end = text.find(' ');
    if (end == std::string_view::npos) break;
    // The precision bounds the output, because the view has no NUL byte at the break.
    std::fprintf(out, "%.*s\n", static_cast<int>(end), text.data());
    // Drops the space at the break too, so the next line does not start with it.
    text.remove_prefix(end + 1);
  }
  std::fprintf(out, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void printFlags(std::FILE* out, const Command& command) {
  for (const Flag& flag : command.flags) {
    // 6 + 14 + 2 puts the help text in column 22, counted from 0, in line with the common options.
    // A flag name over 14 characters would push it out.
    std::fprintf(out, "      %-14s  %s\n", flag.name, flag.help);
  }
}

void printSynopsis(std::FILE* out, const Command& command) {
  // Each part brings its own leading space, so this can follow directly after a name: " [--plain]
  // [--pretty] ENCURL T PG H" for list.
  for (const Flag& flag : command.flags) std::fprintf(out, " [%s]", flag.name);
  if (command.operandCount > 0) std::fprintf(out, " %s", command.operands);
}

}  // namespace

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage: vodbridge [OPTIONS] COMMAND [OPTIONS] [ARGS]\n"
      "  or:  vodbridge COMMAND --help\n"
      "  or:  vodbridge --help | --version\n"
      "\n"
      "Calls the vodbridge library as a host does.\n"
      "\n"
      "Commands:\n",
      out);
  for (const Command& command : commands()) {
    std::fprintf(out, "  %-8s", command.name);
    printSynopsis(out, command);
    std::fputc('\n', out);
  }
  // -V is listed here and not among the common options because it is accepted only before the
  // command name.
  std::fprintf(out,
               "\nOptions:\n"
               "  -V, --version       show the version, the library file loaded and its key id\n"
               "%s\n%s\n%s",
               kCommonOptions, kStandardInput, kExitStatuses);
}

void printUsageLine(std::FILE* out, const Command& command) {
  std::fprintf(out, "vodbridge %s [OPTIONS]", command.name);
  printSynopsis(out, command);
  std::fputc('\n', out);
}

void printCommandHelp(const Command& command) {
  std::fputs("Usage: ", stdout);
  printUsageLine(stdout, command);
  std::fputc('\n', stdout);
  printWrapped(stdout, command.help);
  std::fputs("\nOptions:\n", stdout);
  printFlags(stdout, command);
  std::printf("%s\n", kCommonOptions);
  // A command without operands has no place for "-", so the note is left out.
  if (command.operandCount > 0) std::printf("%s\n", kStandardInput);
  std::fputs(kExitStatuses, stdout);
}

void printVersion() {
  std::printf("vodbridge %s\nlibrary: %s\nkey id: %s\n", VODBRIDGE_VERSION_STRING, libraryPath().c_str(),
              libraryKeyId().c_str());
}

}  // namespace cli
