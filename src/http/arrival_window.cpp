// SPDX-License-Identifier: MIT
#include "http/arrival_window.h"

namespace vodbridge::http {

void ArrivalWindow::start(Clock::time_point now) {
  start_ = now;
  total_ = 0;
  first_ = count_ = 0;
}

void ArrivalWindow::arrived(std::size_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  total_ += bytes;
  if (count_ != 0) {
    Arrival& last = entries_[(first_ + count_ - 1) % kSlots];
    if (now - last.at < slot() || count_ == kSlots) {
      last = {now, total_};
    } else {
      entries_[(first_ + count_++) % kSlots] = {now, total_};
    }
  } else {
    entries_[first_] = {now, total_};
    count_ = 1;
  }
  // Only the arrival that brought the oldest of the last minBytes bytes,
  // and the later ones, still matter.
  while (count_ > 1 && entry(0).total + minBytes_ <= total_) {
    first_ = (first_ + 1) % kSlots;
    --count_;
  }
}

bool ArrivalWindow::tooSlow(Clock::time_point now) const {
  if (now - start_ < window_) return false;
  if (total_ < minBytes_) return true;
  return now - entry(0).at >= window_;
}

}  // namespace vodbridge::http
