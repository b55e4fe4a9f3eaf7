// SPDX-License-Identifier: MIT
#include "process/fork.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vodbridge::process {
namespace {

// The fence: kForking while a fork is under way, plus the number of
// LockingWork stretches running. Both sides sleep on it as a futex.
constexpr std::uint32_t kForking = std::uint32_t{1} << 31;
std::atomic<std::uint32_t> g_fence{0};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void sleepWhile(std::uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g_fence), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void wakeAll() {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g_fence), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

constexpr std::size_t kStages = static_cast<std::size_t>(ForkStage::kCount);

// A stage's handlers are written once, then published through its state.
enum StageState : int { kEmpty, kWriting, kReady };
std::array<ForkHandlers, kStages> g_handlers{};
std::array<std::atomic<int>, kStages> g_states{};

// One fork at a time passes the fence; held from prepare to the end.
std::mutex g_forking;
// The stages the current fork prepared: only they are released after it,
// even if another thread registers one meanwhile.
std::array<bool, kStages> g_prepared{};

void prepare() {
  g_forking.lock();
  std::uint32_t fence = g_fence.fetch_or(kForking, std::memory_order_acquire) | kForking;
  while (fence != kForking) {
    sleepWhile(fence);
    fence = g_fence.load(std::memory_order_acquire);
  }
  for (std::size_t stage = 0; stage < kStages; ++stage) {
    g_prepared[stage] = g_states[stage].load(std::memory_order_acquire) == kReady;
    if (g_prepared[stage] && g_handlers[stage].prepare != nullptr) g_handlers[stage].prepare();
  }
}

template <void (*ForkHandlers::*which)()>
void releaseStages() {
  for (std::size_t stage = kStages; stage-- > 0;) {
    if (g_prepared[stage] && g_handlers[stage].*which != nullptr) (g_handlers[stage].*which)();
  }
}

void afterInParent() {
  releaseStages<&ForkHandlers::inParent>();
  g_fence.fetch_and(~kForking, std::memory_order_release);
  wakeAll();
  g_forking.unlock();
}

// The child's only thread is the forking one: no work is running, and no
// one is waiting.
void afterInChild() {
  releaseStages<&ForkHandlers::inChild>();
  g_fence.store(0, std::memory_order_release);
  g_forking.unlock();
}

// Installed when the library is loaded (and removed by the C library if it
// is unloaded), so that no fork can come while the handlers are being
// installed; with no stage registered they only pass the fence.
[[maybe_unused]] const int g_installed = pthread_atfork(&prepare, &afterInParent, &afterInChild);

}  // namespace

void onFork(ForkStage stage, const ForkHandlers& handlers) {
  const auto index = static_cast<std::size_t>(stage);
  int empty = kEmpty;
  if (!g_states[index].compare_exchange_strong(empty, kWriting, std::memory_order_acquire)) return;
  g_handlers[index] = handlers;
  g_states[index].store(kReady, std::memory_order_release);
}

LockingWork::LockingWork() noexcept {
  std::uint32_t fence = g_fence.load(std::memory_order_relaxed);
  for (;;) {
    if (fence & kForking) {
      sleepWhile(fence);
      fence = g_fence.load(std::memory_order_relaxed);
    } else if (g_fence.compare_exchange_weak(fence, fence + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
      return;
    }
  }
}

LockingWork::~LockingWork() {
  // The last one out while a fork waits wakes it.
  if (g_fence.fetch_sub(1, std::memory_order_release) == kForking + 1) wakeAll();
}

}  // namespace vodbridge::process
