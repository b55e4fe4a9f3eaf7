// SPDX-License-Identifier: MIT
#pragma once
// One budget for the whole process: the bytes that calls in flight hold
// (bodies, inflated bodies, the reader's and the writer's working memory,
// the copy of a result into its reply).
// A call claims its memory as it grows, in steps (never per byte), and gives
// it back when it frees it or ends; the call whose claim would cross the
// budget is refused, and the others go on.
//
// A slice of the budget (a sixteenth, at most 64 MiB) is kept for calls that
// hold little: a claim that would leave its call holding more than
// kSmallCallBytes may use only the rest, so big bodies in flight never
// leave the small calls without room.
//
// Memory that a thread keeps between calls is not in flight: a call claims a
// kept block when it starts to use it and gives it back when it is done, so
// idle kept blocks never count.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vodbridge::memory {

// The budget in bytes (memoryBudgetAtStart(), unless a test changed it).
std::size_t memoryBudget();

// The budget in force and how it was chosen.
struct MemoryBudgetChoice {
  std::size_t bytes = 0;
  bool fromSetting = false;  // VODBRIDGE_MEMORY_BUDGET, else the default
  std::string ignored;       // the setting as written, when it was set and not used
};

// The budget that `setting` names where it is a size (parseByteSize) no
// larger than `processLimit`, the memory the process may use; else the
// default, half of that.
MemoryBudgetChoice chooseMemoryBudget(std::string_view setting, std::uint64_t processLimit);

// The choice for this process, made at its first use.
const MemoryBudgetChoice& memoryBudgetAtStart();

inline constexpr std::size_t kSmallCallBytes = std::size_t{1} << 20;

// The part of `budget` only calls holding at most kSmallCallBytes may use.
std::size_t reservedForSmallCalls(std::size_t budget);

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
  // then hold more than the budget (or, for a call that would then hold
  // more than kSmallCallBytes, more than the budget less the small calls'
  // slice).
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

// The part of a call's claim that one owner of memory holds (an arena, a
// reader's vectors): grown before the owner's memory grows, given back as
// the memory goes and whatever is left when the share goes. Without a claim
// it counts nothing and refuses nothing.
class ClaimShare {
 public:
  explicit ClaimShare(MemoryClaim* claim = nullptr) noexcept : claim_(claim) {}
  ~ClaimShare() { shrink(bytes_); }
  ClaimShare(const ClaimShare&) = delete;
  ClaimShare& operator=(const ClaimShare&) = delete;

  // False, with nothing claimed, when the budget refuses.
  [[nodiscard]] bool tryGrow(std::size_t bytes);
  // The same, but a refusal throws std::bad_alloc.
  void grow(std::size_t bytes);
  // Grows by `bytes` (a refusal throws std::bad_alloc) and then calls
  // allocate(), which makes the memory they count; if that throws, the
  // growth is given back. The memory is never there unclaimed, nor the
  // claim without it.
  template <class Allocate>
  void growFor(std::size_t bytes, Allocate&& allocate) {
    grow(bytes);
    try {
      allocate();
    } catch (...) {
      shrink(bytes);
      throw;
    }
  }
  // Gives back `bytes` of the share (at most all of it).
  void shrink(std::size_t bytes) noexcept;

  std::size_t bytes() const noexcept { return bytes_; }

 private:
  MemoryClaim* claim_;
  std::size_t bytes_ = 0;
};

}  // namespace vodbridge::memory
