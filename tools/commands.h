#pragma once

#include <string>
#include <vector>

namespace cli {

// Exit statuses of the command-line host.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the library answered with a failure
inline constexpr int kExitUsage = 2;    // the command line was wrong

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* synopsis;  // arguments, e.g. "TEXT"
  const char* help;      // one paragraph
  int (*run)(const Args& args);
};

// Every subcommand, in the order `--help` lists them.
const std::vector<Command>& commands();

// Prints "vodbridge: <message>" and the command's synopsis; returns kExitUsage.
int usageError(const Command& command, const std::string& message);

// The argument itself, or all of standard input when it is "-".
std::string argumentOrStdin(const std::string& argument);

}  // namespace cli
