// SPDX-License-Identifier: MIT
// The books of kept memory.
#include <atomic>
#include <cstring>

#include "memory/kept.h"

namespace vodbridge::memory {
namespace {

// Books kept bytes in a thread total and a process total, and enter() accepts a block only if both
// limits allow it. Each accepted amount must later go to remove() on the same thread, or the
// totals drift.
std::atomic<std::size_t> processKept{0};
std::atomic<bool> scribbleOn{false};
thread_local std::size_t threadKept = 0;  // trivially destructible: usable to the end

}  // namespace

namespace books {

bool enter(std::size_t bytes) noexcept {
  if (bytes > kThreadLimit - threadKept) return false;
  std::size_t now = processKept.load(std::memory_order_relaxed);
  // A failed exchange reloads now and the limit is tested again, so racing threads cannot together
  // pass it. The thread's total changes only after this succeeds, so a refusal leaves both alone.
  do {
    if (bytes > kProcessLimit - now) return false;
  } while (!processKept.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  threadKept += bytes;
  return true;
}

void remove(std::size_t bytes) noexcept {
  if (bytes == 0) return;
  threadKept -= bytes;
  processKept.fetch_sub(bytes, std::memory_order_relaxed);
}

std::size_t thread() noexcept { return threadKept; }
std::size_t process() noexcept { return processKept.load(std::memory_order_relaxed); }

bool scribbling() noexcept { return scribbleOn.load(std::memory_order_relaxed); }
void scribble(void* bytes, std::size_t size) noexcept {
  if (size != 0) std::memset(bytes, 0xA5, size);
}

}  // namespace books

void TestSeam::scribbleKeptMemory(bool on) { scribbleOn.store(on, std::memory_order_relaxed); }

}  // namespace vodbridge::memory
