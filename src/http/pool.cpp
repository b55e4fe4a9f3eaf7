// SPDX-License-Identifier: MIT
#include "http/pool.h"

#include <algorithm>
#include <thread>

namespace vodbridge::http {

// Keeps idle handles in lists by key and lends them out again. take() and giveBack() first run
// dropExpired() under the lock, which also abandons what a fork child inherited before any entry
// is used. Handles to be destroyed move to a Doomed list declared before the lock guard, so it is
// destroyed after the guard and their connections close without holding up other threads.
// idleCount_ must change together with the lists, since the total limit is judged by it alone.
std::unique_ptr<HttpHandle> HandlePool::take(std::string_view key, Clock::time_point now) {
  Doomed doomed;  // cleaned up after the lock is released
  std::unique_ptr<HttpHandle> handle;
  {
    std::lock_guard lock(mutex_);
    dropExpired(now, doomed);
    auto entry = idle_.find(key);
    if (entry != idle_.end() && !entry->second.empty()) {
      std::vector<Idle>& handles = entry->second;
      // The calling thread's own last handle if it is there (its connection
      // and its memory are warm on this thread), else the newest.
      auto chosen = std::prev(handles.end());
      for (auto it = handles.begin(); it != handles.end(); ++it) {
        if (it->user == std::this_thread::get_id()) chosen = it;
      }
      // Sweeps run at most once a second, so an entry past maxIdle may still be listed; it stays
      // for a later sweep to remove.
      if (now - chosen->since <= limits_.maxIdle) {
        handle = std::move(chosen->handle);
        handles.erase(chosen);
        --idleCount_;
      }
    }
  }
  return handle;
}

void HandlePool::giveBack(std::string key, std::unique_ptr<HttpHandle> handle, Clock::time_point now) {
  Doomed doomed;
  {
    std::lock_guard lock(mutex_);
    dropExpired(now, doomed);
    std::vector<Idle>& handles = idle_[std::move(key)];
    // Checked before the total limit, so that a handle which is not kept pushes out no other one.
    if (handles.size() >= limits_.idlePerOrigin) {
      doomed.push_back(std::move(handle));
      return;
    }
    if (idleCount_ >= limits_.idleTotal) dropOldest(doomed);
    handles.push_back({std::move(handle), now, std::this_thread::get_id()});
    ++idleCount_;
  }
}

void HandlePool::dropIdle(Clock::time_point now) {
  Doomed doomed;
  std::lock_guard lock(mutex_);
  // Sets the last sweep back to the clock's epoch, so that the once-a-second check in
  // dropExpired() does not skip this one.
  lastSweep_ = {};
  dropExpired(now, doomed);
}

std::size_t HandlePool::idleCount() const {
  std::lock_guard lock(mutex_);
  // A fork child that has not used the pool yet still sees its parent's entries, which count as
  // none.
  return owner_ == HttpHandle::currentProcess() ? idleCount_ : 0;
}

void HandlePool::setLimits(const PoolLimits& limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
  lastSweep_ = {};
}

void HandlePool::prepareFork() { mutex_.lock(); }

void HandlePool::afterFork() { mutex_.unlock(); }

void HandlePool::abandonInherited() {
  // Abandoning comes before clear(): the destructor then returns early instead of closing
  // connections that belong to the parent.
  for (auto& [key, handles] : idle_) {
    for (Idle& idle : handles) idle.handle->abandon();
  }
  idle_.clear();
  idleCount_ = 0;
  owner_ = HttpHandle::currentProcess();
}

void HandlePool::dropExpired(Clock::time_point now, Doomed& doomed) {
  if (owner_ != HttpHandle::currentProcess()) [[unlikely]] abandonInherited();
  // A `now` earlier than the last sweep does not count as recent, so it sweeps.
  if (now - lastSweep_ < std::chrono::seconds(1) && now >= lastSweep_) return;
  lastSweep_ = now;
  // Empty entries are kept for reuse unless many origins have been seen.
  bool eraseEmpty = idle_.size() > limits_.idleTotal;
  for (auto entry = idle_.begin(); entry != idle_.end();) {
    std::vector<Idle>& handles = entry->second;
    // Handles go back in order, so the expired ones are at the front.
    auto fresh = std::find_if(handles.begin(), handles.end(),
                              [&](const Idle& idle) { return now - idle.since <= limits_.maxIdle; });
    for (auto it = handles.begin(); it != fresh; ++it) doomed.push_back(std::move(it->handle));
    // Counted before the erase, which invalidates `fresh`.
    idleCount_ -= static_cast<std::size_t>(fresh - handles.begin());
    handles.erase(handles.begin(), fresh);
    entry = (eraseEmpty && handles.empty()) ? idle_.erase(entry) : std::next(entry);
  }
}

void HandlePool::dropOldest(Doomed& doomed) {
  std::vector<Idle>* oldestList = nullptr;
  for (auto& [key, handles] : idle_) {
    // Comparing the front entries is enough, as each list has its oldest there.
    if (!handles.empty() && (oldestList == nullptr || handles.front().since < oldestList->front().since)) {
      oldestList = &handles;
    }
  }
  if (oldestList == nullptr) return;
  doomed.push_back(std::move(oldestList->front().handle));
  oldestList->erase(oldestList->begin());
  --idleCount_;
}

}  // namespace vodbridge::http
