// SPDX-License-Identifier: MIT
#pragma once

#include "commands.h"

namespace cli {

// vodbridge list [--plain] [--pretty] ENCURL T PG H
int runList(const Invocation& invocation);
// vodbridge demo [--pretty]
int runDemo(const Invocation& invocation);

}  // namespace cli
