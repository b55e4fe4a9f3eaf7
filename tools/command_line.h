// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "commands.h"

namespace cli {

// What a command line asks for.
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kUsageError;
  const Command* command = nullptr;  // nullptr: the command line as a whole
  Invocation invocation;             // operands as given: "-" not read yet
  bool keepNewline = false;
  std::string error;  // with kUsageError: what is wrong
};

// Reads the arguments after the program name:
//   vodbridge [-h | -V | COMMON...] COMMAND [COMMON | FLAG | -- | OPERAND]...
// where COMMON is -v/--verbose, --keep-newline or -h/--help, and FLAG one of
// the command's own options. Options may come in any order among the operands;
// after "--" everything is an operand. "-" is an operand (standard input), at
// most one per command line.
CommandLine parseCommandLine(const Args& args);

// All of standard input, less one line break ("\n" or "\r\n") at its end
// unless `keepNewline`.
std::string readStandardInput(bool keepNewline);

}  // namespace cli
