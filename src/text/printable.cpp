// SPDX-License-Identifier: MIT
#include "text/printable.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace vodbridge::text {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "text/printable_table.inc"

// The lookup below relies on this order.
consteval bool rangesAscendAndStaySeparate() {
  for (std::size_t i = 0; i < std::size(kPrintableRanges); ++i) {
    if (kPrintableRanges[i].first > kPrintableRanges[i].last) return false;
    if (i > 0 && kPrintableRanges[i - 1].last + 1 >= kPrintableRanges[i].first) return false;
  }
  return true;
}
static_assert(rangesAscendAndStaySeparate());

}  // namespace

bool isPrintable(char32_t codePoint) {
  // The first range whose last code point is not below codePoint.
  const auto* range = std::lower_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), codePoint,
                                       [](const CodePointRange& r, char32_t c) { return r.last < c; });
  return range != std::end(kPrintableRanges) && range->first <= codePoint;
}

std::string_view printableUnicodeVersion() { return kTableUnicodeVersion; }

}  // namespace vodbridge::text
