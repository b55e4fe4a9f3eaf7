// SPDX-License-Identifier: MIT
// vodbridge: a command-line host of the library, calling it as any host does.
#include <cstdio>
#include <cstdlib>

#include "command_line.h"
#include "commands.h"
#include "help.h"

int main(int argc, char** argv) {
  using cli::CommandLine;
  CommandLine line = cli::parseCommandLine(cli::Args(argv + 1, argv + argc));
  switch (line.action) {
    case CommandLine::Action::kHelp:
      if (line.command != nullptr) {
        cli::printCommandHelp(*line.command);
      } else {
        cli::printUsage(stdout);
      }
      return cli::kExitOk;
    case CommandLine::Action::kVersion: cli::printVersion(); return cli::kExitOk;
    case CommandLine::Action::kUsageError:
      if (line.command != nullptr) return cli::usageError(*line.command, line.error);
      std::fprintf(stderr, "vodbridge: %s\n\n", line.error.c_str());
      cli::printUsage(stderr);
      return cli::kExitUsage;
    case CommandLine::Action::kRun: break;
  }
  for (std::string& operand : line.invocation.operands) {
    if (operand == "-") operand = cli::readStandardInput(line.keepNewline);
  }
  // Before the first call into the library, which reads it once.
  if (line.invocation.verbose) setenv("VODBRIDGE_TRACE", "stderr", 1);
  return line.command->run(line.invocation);
}
