// SPDX-License-Identifier: MIT
#include "http/arrival_window.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vodbridge::http {
namespace {

using std::chrono::milliseconds;

// At least 100 bytes in every second: arrivals (time, bytes) and whether the
// bound is broken when looked at, at `at`.
TEST(ArrivalWindow, EveryWindowMustBringTheMinimum) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::size_t>> arrivals;  // ms after the start, bytes
    int at;
    bool tooSlow;
  };
  const Case cases[] = {
      {"nothing, before a whole window", {}, 999, false},
      {"nothing for a whole window", {}, 1000, true},
      {"the minimum at the last moment", {{990, 100}}, 1000, false},
      {"one byte short", {{10, 99}}, 1000, true},
      {"a burst, then silence for less than a window", {{0, 5000}}, 999, false},
      {"a burst, then silence for a window", {{0, 5000}}, 1000, true},
      // 10 bytes every 100 ms is 100 per second, exactly enough.
      {"a steady trickle at the minimum",
       {{0, 10}, {100, 10}, {200, 10}, {300, 10}, {400, 10}, {500, 10}, {600, 10}, {700, 10}, {800, 10},
        {900, 10}, {1000, 10}, {1100, 10}, {1200, 10}, {1300, 10}, {1400, 10}},
       1450, false},
      // After a burst only the recent bytes count: 40 in the last second.
      {"a burst, then a trickle below the minimum",
       {{0, 5000}, {1000, 10}, {1300, 10}, {1600, 10}, {1900, 10}},
       2000, true},
      {"a burst, then the minimum again", {{0, 5000}, {1500, 60}, {1900, 40}}, 2400, false},
  };
  for (const Case& c : cases) {
    ArrivalWindow window(100, milliseconds(1000));
    const auto start = ArrivalWindow::Clock::time_point() + std::chrono::hours(1);
    window.start(start);
    for (const auto& [ms, bytes] : c.arrivals) window.arrived(bytes, start + milliseconds(ms));
    EXPECT_EQ(window.tooSlow(start + milliseconds(c.at)), c.tooSlow) << c.name;
  }
}

}  // namespace
}  // namespace vodbridge::http
