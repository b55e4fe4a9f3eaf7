// SPDX-License-Identifier: MIT
#pragma once
// The request trace: an opt-in side channel of one-line events for people
// debugging a host. VODBRIDGE_TRACE names where the lines go: unset or empty,
// nowhere (the library then writes nothing and opens nothing); "stderr",
// standard error if it is open; anything else, a regular file or named pipe
// of the effective user's (never through a symbolic link), appended to. A
// sink that cannot be had leaves the trace off.
//
// A line is "vodbridge" followed by space-separated key=value fields, the
// first three always ts= (UTC, microseconds), tid= (the kernel's thread id)
// and event=. A value stands as it is when it is printable ASCII without
// spaces, quotes or backslashes, and in double quotes with backslash escapes
// otherwise, so a line never breaks. Each line is written with one write(2):
// lines of many threads never interleave.

#include <atomic>
#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vodbridge::trace {

namespace detail {
inline constexpr int kUnread = -2;
inline constexpr int kOff = -1;
// The descriptor lines go to, or kOff, or kUnread before the first look.
extern std::atomic<int> sinkDescriptor;
// Reads VODBRIDGE_TRACE and opens the sink, once per process; whether the
// trace is on.
bool openSink() noexcept;
}  // namespace detail

// Whether the trace is on. The first call reads the environment; every later
// one is a load and a branch.
inline bool enabled() noexcept {
  const int descriptor = detail::sinkDescriptor.load(std::memory_order_relaxed);
  if (descriptor == detail::kOff) [[likely]]
    return false;
  return descriptor >= 0 || detail::openSink();
}

// Fields of a line in the making: " key=value" each. Out of memory, it
// holds what it had and takes no more.
class Fields {
 public:
  Fields& add(std::string_view key, std::string_view value) noexcept;
  Fields& add(std::string_view key, const char* value) noexcept { return add(key, std::string_view(value)); }
  template <std::integral Number>
  requires(!std::same_as<Number, bool> && !std::same_as<Number, char>) Fields& add(std::string_view key,
                                                                                   Number value) noexcept {
    if constexpr (std::signed_integral<Number>) return addSigned(key, value);
    else
      return addUnsigned(key, value);
  }
  // A duration as milliseconds with three decimals.
  Fields& addMilliseconds(std::string_view key, std::chrono::nanoseconds duration) noexcept;
  // All fields of `other`, after these.
  Fields& add(const Fields& other) noexcept;

  // The fields as written: " key=value" each.
  std::string text() const;

 protected:
  struct Field {
    std::string key;
    std::string value;         // as given, or its first bytes when cut
    bool verbatim = false;     // a number: written as it is
    std::size_t cutBytes = 0;  // how many bytes of the value were cut off
  };
  // " key=value": the value bare when it can stand so, else quoted, a cut
  // one ending in "...[N more bytes]".
  static std::string written(const Field& field);
  // Cuts the longest values, each by what it must, until the fields fit in
  // `room` bytes, and gives them as written; nothing if they cannot fit.
  std::optional<std::string> fittedText(std::size_t room);

  std::vector<Field> fields_;
  bool full_ = false;  // memory ran out, or the trace is off

 private:
  Fields& addSigned(std::string_view key, long long value) noexcept;
  Fields& addUnsigned(std::string_view key, unsigned long long value) noexcept;
  Fields& addField(std::string_view key, std::string_view value, bool verbatim) noexcept;
};

// One line: "vodbridge ts=… tid=… event=<event>" and the fields added,
// written by write() (once) when the trace is on. A line stays within one
// pipe write: a longer one has its longest values cut, and keeps every key.
// A line the sink could not take (a full pipe) is counted, and the next line
// written ends in dropped=<how many were lost>.
class Line : public Fields {
 public:
  explicit Line(std::string_view event) noexcept;
  void write() noexcept;

 private:
  std::string start_;  // "vodbridge ts=… tid=…"
};

// The time since it was made, read from the clock only when the trace is on.
class Stopwatch {
 public:
  using Clock = std::chrono::steady_clock;
  Stopwatch() noexcept : start_(enabled() ? Clock::now() : Clock::time_point()) {}
  std::chrono::nanoseconds elapsed() const noexcept { return Clock::now() - start_; }
  Clock::time_point start() const noexcept { return start_; }

 private:
  Clock::time_point start_;
};

}  // namespace vodbridge::trace
