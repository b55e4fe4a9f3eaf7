#pragma once

#include "commands.h"

namespace cli {

// vodbridge list ENCURL T PG H [--plain]
int runList(const Args& args);
// vodbridge demo
int runDemo(const Args& args);

}  // namespace cli
