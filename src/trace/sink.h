// SPDX-License-Identifier: MIT
#pragma once
// The one writer of trace lines.

#include <string_view>

namespace vodbridge::trace {

// Writes `line` (ending in '\n', at most one pipe write long) to the sink
// whole, without waiting for a slow reader; nothing when the trace is off.
// False when the line was lost (a full pipe, a failing sink). Never changes
// errno.
bool writeLine(std::string_view line) noexcept;

}  // namespace vodbridge::trace
