// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Exit statuses of the command-line host.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the library answered with a failure
inline constexpr int kExitUsage = 2;    // the command line was wrong

using Args = std::vector<std::string>;

// A command line as a command sees it, options already checked.
struct Invocation {
  Args operands;                   // "-" already replaced by standard input
  std::vector<std::string> flags;  // the command's own options that were given
  bool verbose = false;            // -v: the library's trace is on

  bool has(std::string_view flag) const;
};

struct Flag {
  const char* name;  // e.g. "--plain"
  const char* help;  // one line
};

struct Command {
  const char* name;
  const char* operands;  // e.g. "ENCURL T PG H"
  std::size_t operandCount;
  std::vector<Flag> flags;  // its own options, besides those of every command
  const char* help;         // one paragraph
  int (*run)(const Invocation& invocation);
};

// Every subcommand, in the order `--help` lists them.
const std::vector<Command>& commands();

// The command called `name`, or nullptr.
const Command* findCommand(std::string_view name);

// Prints "vodbridge NAME: <message>" and the command's usage line; returns
// kExitUsage.
int usageError(const Command& command, const std::string& message);

// Ends the command `command` whose library call failed: says so on standard error, with
// `what` went wrong. If `cipher` (the cipher text the command was given) is
// not cipher text of the loaded library, says that instead, with the
// library's key id; otherwise, unless the trace is on, names -v as the way
// to see why. Returns kExitFailure.
int failure(std::string_view command, const Invocation& invocation, const std::string& what,
            const std::string* cipher);

}  // namespace cli
