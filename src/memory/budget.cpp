// SPDX-License-Identifier: MIT
#include "memory/budget.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>

#include "memory/process_memory.h"
#include "process/fork.h"
#include "process/lifetime.h"
#include "process/settings.h"

namespace vodbridge::memory {
namespace {

// Admits or refuses memory claims against one process-wide byte count, adding to it first and
// undoing the addition on refusal. The limit is chosen once, from the setting or the process's
// memory, unless a test value replaces it. A ClaimShare passes its growth and shrinking on to its
// MemoryClaim, which moves the shared count, so the claim must outlive the share.
std::atomic<std::size_t> g_inFlight{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_testBudget{0};

// In a child of fork() the calls of the parent's other threads never end:
// their claims are not the child's.
void forgetClaimsInChild() { g_inFlight.store(0, std::memory_order_relaxed); }

MemoryBudgetChoice readBudgetChoice() {
  process::onFork(process::ForkStage::kMemoryClaims, {.inChild = &forgetClaimsInChild});
  return chooseMemoryBudget(process::settings().memoryBudget, processMemoryLimit());
}

}  // namespace

MemoryBudgetChoice chooseMemoryBudget(std::string_view setting, std::uint64_t processLimit) {
  MemoryBudgetChoice choice;
  const std::optional<std::uint64_t> size = parseByteSize(setting);
  // Both bounds are checked at 64 bits, so the cast below cannot cut the size short; a size equal
  // to the limit is accepted.
  if (size && *size <= processLimit && *size <= SIZE_MAX) {
    choice.bytes = static_cast<std::size_t>(*size);
    choice.fromSetting = true;
    return choice;
  }
  choice.bytes = static_cast<std::size_t>(std::min<std::uint64_t>(processLimit / 2, SIZE_MAX));
  choice.ignored = std::string(setting);
  return choice;
}

const MemoryBudgetChoice& memoryBudgetAtStart() {
  static process::Lifetime<const MemoryBudgetChoice> choice(readBudgetChoice());
  return *choice;
}

std::size_t memoryBudget() {
  const std::size_t forTests = g_testBudget.load(std::memory_order_relaxed);
  return forTests != 0 ? forTests : memoryBudgetAtStart().bytes;
}

// A 512 MiB budget reserves 32 MiB; from 1 GiB up the 64 MiB cap holds.
std::size_t reservedForSmallCalls(std::size_t budget) { return std::min(budget / 16, std::size_t{64} << 20); }

std::size_t memoryInFlight() { return g_inFlight.load(std::memory_order_relaxed); }

std::size_t memoryInFlightPeak() { return g_peak.load(std::memory_order_relaxed); }

void resetMemoryInFlightPeak() { g_peak.store(memoryInFlight(), std::memory_order_relaxed); }

void MemoryBudgetTestSeam::setBudget(std::size_t bytes) { g_testBudget.store(bytes, std::memory_order_relaxed); }

MemoryClaim::~MemoryClaim() {
  if (held_ != 0) g_inFlight.fetch_sub(held_, std::memory_order_relaxed);
}

bool MemoryClaim::tryClaim(std::size_t bytes) {
  const std::size_t whole = memoryBudget();
  // Testing bytes first keeps the subtraction from wrapping. A call holding 700 KiB that asks for
  // 400 KiB more would pass 1024 KiB, so it is not small.
  const bool small = bytes <= kSmallCallBytes && held_ <= kSmallCallBytes - bytes;
  const std::size_t budget = small ? whole : whole - reservedForSmallCalls(whole);
  // Adding before testing gives each thread its own place in the count: two claims cannot both
  // pass on the same old total.
  const std::size_t before = g_inFlight.fetch_add(bytes, std::memory_order_relaxed);
  if (bytes > budget || before > budget - bytes) {
    g_inFlight.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  held_ += bytes;
  const std::size_t now = before + bytes;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has recorded one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return true;
}

void MemoryClaim::claim(std::size_t bytes) {
  if (!tryClaim(bytes)) throw std::bad_alloc();
}

void MemoryClaim::release(std::size_t bytes) {
  // Without this cap an oversized release would wrap held_ and take other calls' bytes off the
  // shared count.
  if (bytes > held_) bytes = held_;
  held_ -= bytes;
  g_inFlight.fetch_sub(bytes, std::memory_order_relaxed);
}

bool ClaimShare::tryGrow(std::size_t bytes) {
  if (bytes == 0) return true;
  // bytes_ grows only after the claim accepts, so a refusal leaves the share unchanged.
  if (claim_ != nullptr && !claim_->tryClaim(bytes)) return false;
  bytes_ += bytes;
  return true;
}

void ClaimShare::grow(std::size_t bytes) {
  if (!tryGrow(bytes)) throw std::bad_alloc();
}

void ClaimShare::shrink(std::size_t bytes) noexcept {
  if (bytes > bytes_) bytes = bytes_;
  if (bytes == 0) return;
  bytes_ -= bytes;
  if (claim_ != nullptr) claim_->release(bytes);
}

}  // namespace vodbridge::memory
