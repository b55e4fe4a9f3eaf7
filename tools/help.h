// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>

#include "commands.h"

namespace cli {

// The usage of the whole command line: commands, options, exit statuses.
void printUsage(std::FILE* out);

// One command's usage line (after "usage: ").
void printUsageLine(std::FILE* out, const Command& command);

// `vodbridge COMMAND --help`: usage line, what it does, its options.
void printCommandHelp(const Command& command);

// `vodbridge --version`: this command's version, the library file it loaded
// and that library's key id.
void printVersion();

}  // namespace cli
