// SPDX-License-Identifier: MIT
#pragma once
// One budget for the whole process: the bytes that calls in flight hold
// (bodies, inflated bodies, the reader's and the writer's working memory,
// the copy of a result into its reply).
// A call claims its memory as it grows, in steps (never per byte), and gives
// it back when it frees it or ends; the call whose claim would cross the
// budget is refused, and the others go on.
//
// Memory that a thread keeps between calls is not in flight: a call claims a
// kept block when it starts to use it and gives it back when it is done, so
// idle kept blocks never count.

#include <cstddef>
#include <string>

namespace vodbridge {

// The budget in bytes: VODBRIDGE_MEMORY_BUDGET where that is a valid size,
// else half the memory the process may use. Read once, at the first call.
std::size_t memoryBudget();

// The bytes claimed by all calls now.
std::size_t memoryInFlight();

// The most bytes claimed at once since the last resetMemoryInFlightPeak()
// (or since the process began). For measurements.
std::size_t memoryInFlightPeak();
void resetMemoryInFlightPeak();

// The one way for tests and benchmarks to change the budget.
struct MemoryBudgetTestSeam {
  // Replaces the budget; 0 goes back to the one in force at start.
  static void setBudget(std::size_t bytes);
};

// One call's share of the budget, used on the call's thread. Everything it
// still holds is given back when it is destroyed.
class MemoryClaim {
 public:
  MemoryClaim() = default;
  ~MemoryClaim();
  MemoryClaim(const MemoryClaim&) = delete;
  MemoryClaim& operator=(const MemoryClaim&) = delete;

  // Claims `bytes` more. False, with nothing claimed, when all calls would
  // then hold more than the budget.
  [[nodiscard]] bool tryClaim(std::size_t bytes);
  // The same, but a refusal throws std::bad_alloc, as running out of memory
  // would.
  void claim(std::size_t bytes);
  // Gives back `bytes` of what this claim holds (at most all of it).
  void release(std::size_t bytes);

  std::size_t held() const { return held_; }

 private:
  std::size_t held_ = 0;
};

// Makes room in `text` for `extra` more bytes, growing its capacity
// geometrically and claiming the growth; the old block is given back once it
// is freed. False, with `text` unchanged, when the claim is refused.
[[nodiscard]] bool reserveClaimed(std::string& text, std::size_t extra, MemoryClaim& claim);

// Frees the block of `text` (left empty) and gives back what it claimed.
void freeClaimed(std::string& text, MemoryClaim& claim);

}  // namespace vodbridge
