// SPDX-License-Identifier: MIT
#pragma once
// The one writer of trace lines.

#include <string_view>

namespace vodbridge::trace {

// Writes `line` (ending in '\n') to the sink with one write(2); nothing when
// the trace is off. Never changes errno.
void writeLine(std::string_view line) noexcept;

}  // namespace vodbridge::trace
