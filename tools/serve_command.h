// SPDX-License-Identifier: MIT
#pragma once

#include "commands.h"

namespace cli {

// vodbridge serve [--background]
int runServe(const Invocation& invocation);

}  // namespace cli
