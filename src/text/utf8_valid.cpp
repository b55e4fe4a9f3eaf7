// SPDX-License-Identifier: MIT
// simdjson's validator, which picks its kernel for the processor at run time.
#include "text/utf8_valid.h"

#include <simdjson.h>

namespace vodbridge::text {

bool isValidUtf8(std::string_view text) noexcept { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace vodbridge::text
