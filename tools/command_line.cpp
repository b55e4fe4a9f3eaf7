// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <algorithm>
#include <iostream>
#include <iterator>

namespace cli {
namespace {

// Turns the arguments into a CommandLine in two passes: the leading options up to the command
// name, then the options and operands after it. The first error ends parsing with a fresh
// CommandLine that keeps nothing read so far except, at most, the command. An operand "-" is only
// counted here; readStandardInput() is a separate step.
bool isHelp(const std::string& arg) { return arg == "-h" || arg == "--help"; }
bool isVerbose(const std::string& arg) { return arg == "-v" || arg == "--verbose"; }
// A lone "-" fails the size test and so is an operand. "--" passes it, so before the command name
// it is reported as an unknown option.
bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// The action is left at its default, kUsageError.
CommandLine usageError(const Command* command, std::string message) {
  CommandLine line;
  line.command = command;
  line.error = std::move(message);
  return line;
}

// For one operand named TEXT this gives "expected one TEXT"; for four, "expected ENCURL T PG H".
std::string countError(const Command& command) {
  if (command.operandCount == 0) return "takes no arguments";
  return std::string("expected ") + (command.operandCount == 1 ? "one " : "") + command.operands;
}

const Flag* ownFlag(const Command& command, const std::string& arg) {
  for (const Flag& flag : command.flags) {
    if (arg == flag.name) return &flag;
  }
  return nullptr;
}

}  // namespace

CommandLine parseCommandLine(const Args& args) {
  CommandLine line;
  auto at = args.begin();
  // Help and version return at once here, so whatever follows them is not checked.
  for (; at != args.end() && isOption(*at); ++at) {
    if (isHelp(*at)) {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (*at == "-V" || *at == "--version") {
      line.action = CommandLine::Action::kVersion;
      return line;
    }
    if (isVerbose(*at)) {
      line.invocation.verbose = true;
    } else if (*at == "--keep-newline") {
      line.keepNewline = true;
    } else {
      return usageError(nullptr, "unknown option \"" + *at + "\"");
    }
  }
  if (at == args.end()) return usageError(nullptr, "no COMMAND given");
  line.command = findCommand(*at);
  if (line.command == nullptr) return usageError(nullptr, "unknown command \"" + *at + "\"");
  const Command& command = *line.command;

  bool help = false;
  bool optionsEnded = false;
  for (++at; at != args.end(); ++at) {
    const std::string& arg = *at;
    if (optionsEnded || !isOption(arg)) {
      line.invocation.operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (isHelp(arg)) {
      // Only noted, so that an unknown option later on the line is still an error. It is acted on
      // before the operand count is checked, which lets "list --help" work without operands.
      help = true;
    } else if (isVerbose(arg)) {
      line.invocation.verbose = true;
    } else if (arg == "--keep-newline") {
      line.keepNewline = true;
    } else if (ownFlag(command, arg) != nullptr) {
      // A repeated flag is stored once.
      if (!line.invocation.has(arg)) line.invocation.flags.push_back(arg);
    } else {
      return usageError(&command, "unknown option \"" + arg + "\"");
    }
  }
  if (help) {
    line.action = CommandLine::Action::kHelp;
    return line;
  }
  const Args& operands = line.invocation.operands;
  if (operands.size() != command.operandCount) return usageError(&command, countError(command));
  // Standard input can be read to its end only once. A "-" given after "--" counts too.
  if (std::count(operands.begin(), operands.end(), "-") > 1) {
    return usageError(&command, "only one argument can be \"-\" (standard input)");
  }
  line.action = CommandLine::Action::kRun;
  return line;
}

std::string readStandardInput(bool keepNewline) {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // The "\n" has to go first to uncover a "\r" before it. Just one break is dropped: "a\n\n"
  // becomes "a\n", and a final "\r" alone stays.
  if (!keepNewline && input.ends_with('\n')) {
    input.pop_back();
    if (input.ends_with('\r')) input.pop_back();
  }
  return input;
}

}  // namespace cli
