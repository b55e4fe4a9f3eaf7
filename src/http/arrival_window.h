// SPDX-License-Identifier: MIT
#pragma once
// The slow-transfer bound: at least so many bytes must arrive in every
// window of time, counted from the moment the connection is ready.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vodbridge::http {

class ArrivalWindow {
 public:
  using Clock = std::chrono::steady_clock;

  ArrivalWindow(std::size_t minBytes, std::chrono::milliseconds window) : minBytes_(minBytes), window_(window) {}

  // The windows begin at `now`.
  void start(Clock::time_point now);
  void arrived(std::size_t bytes, Clock::time_point now);
  // True when fewer than minBytes arrived in the window that ends at `now`
  // (once a whole window has passed since start()).
  bool tooSlow(Clock::time_point now) const;

 private:
  // Arrivals close together share one entry, stamped with the later time:
  // the bound then errs towards patience, by at most a slot.
  static constexpr std::size_t kSlots = 64;
  struct Arrival {
    Clock::time_point at;
    std::uint64_t total;  // bytes that had arrived by then
  };
  Clock::duration slot() const { return window_ / (kSlots / 2); }
  const Arrival& entry(std::size_t i) const { return entries_[(first_ + i) % kSlots]; }

  std::size_t minBytes_;
  Clock::duration window_;
  Clock::time_point start_;
  std::uint64_t total_ = 0;
  std::array<Arrival, kSlots> entries_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vodbridge::http
