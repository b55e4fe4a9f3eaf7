// SPDX-License-Identifier: MIT
// Compiled, not run, by the json_added_names_* tests: an AddedNames list
// out of name order, repeated, or needing escapes must not compile.
#include "json/writer.h"

#if defined(NAMES_IN_ORDER)
constexpr std::string_view kNames[] = {"a", "ab", "b"};
#elif defined(NAMES_OUT_OF_ORDER)
constexpr std::string_view kNames[] = {"a", "c", "b"};
#elif defined(NAMES_REPEATED)
constexpr std::string_view kNames[] = {"a", "a"};
#elif defined(NAME_NEEDS_ESCAPES)
constexpr std::string_view kNames[] = {"a<b"};
#endif
constexpr vodbridge::json::AddedNames kAdded{kNames};

int main() { return static_cast<int>(kAdded.names().size()); }
