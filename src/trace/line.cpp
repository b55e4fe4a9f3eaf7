// SPDX-License-Identifier: MIT
// Formatting of trace lines.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <ctime>

#include "text/quoted.h"
#include "trace/sink.h"
#include "trace/trace.h"

namespace vodbridge::trace {
namespace {

// A value longer than this is cut, and says so: a line stays short enough
// for one write to a pipe to carry it whole.
constexpr std::size_t kMaxValueBytes = 1024;

bool standsBare(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    if (c <= ' ' || c > '~' || c == '"' || c == '\\') return false;
  }
  return true;
}

// "2026-12-21T02:34:08.123456Z".
void appendTimestamp(std::string& out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[40];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                                   static_cast<long>(now.tv_nsec / 1000));
  out.append(text, static_cast<std::size_t>(length));
}

// A write of up to this many bytes reaches a pipe whole, never mixed with
// another thread's line.
constexpr std::size_t kMaxLineBytes = 4096;

// Cuts `line` (without its line break) after its last whole field that
// leaves room for the note of how much was cut, so that it stays one write
// and still reads as key=value fields.
void cutToFit(std::string& line) {
  constexpr std::size_t kNoteRoom = 32;  // " cut=<bytes>" and the line break
  std::size_t lastFieldEnd = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size() && i + kNoteRoom <= kMaxLineBytes; ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ' ') {
      lastFieldEnd = i;
    }
  }
  const std::size_t dropped = line.size() - lastFieldEnd;
  line.resize(lastFieldEnd);
  line.append(" cut=").append(std::to_string(dropped));
}

}  // namespace

Fields& Fields::addRaw(std::string_view key, std::string_view value) noexcept {
  if (full_) return *this;
  try {
    text_.append(" ").append(key).append("=").append(value);
  } catch (...) {
    full_ = true;
  }
  return *this;
}

Fields& Fields::add(std::string_view key, std::string_view value) noexcept {
  if (full_) return *this;
  if (value.size() <= kMaxValueBytes && standsBare(value)) return addRaw(key, value);
  try {
    std::string quoted;
    text::appendQuoted(quoted, value.substr(0, kMaxValueBytes));
    if (value.size() > kMaxValueBytes) {
      quoted.pop_back();
      quoted.append("...[").append(std::to_string(value.size() - kMaxValueBytes)).append(" more bytes]\"");
    }
    return addRaw(key, quoted);
  } catch (...) {
    full_ = true;
    return *this;
  }
}

Fields& Fields::addSigned(std::string_view key, long long value) noexcept {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return addRaw(key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

Fields& Fields::addUnsigned(std::string_view key, unsigned long long value) noexcept {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return addRaw(key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

Fields& Fields::addMilliseconds(std::string_view key, std::chrono::nanoseconds duration) noexcept {
  const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%s%lld.%03lld", micros < 0 ? "-" : "",
                                   (micros < 0 ? -micros : micros) / 1000, (micros < 0 ? -micros : micros) % 1000);
  return addRaw(key, std::string_view(text, static_cast<std::size_t>(length)));
}

Fields& Fields::add(const Fields& other) noexcept {
  if (full_) return *this;
  try {
    text_.append(other.text_);
  } catch (...) {
    full_ = true;
  }
  return *this;
}

Line::Line(std::string_view event) noexcept {
  if (!enabled()) {
    full_ = true;  // nothing to build
    return;
  }
  try {
    text_.reserve(256);
    text_.append("vodbridge ts=");
    appendTimestamp(text_);
    text_.append(" tid=").append(std::to_string(gettid()));
  } catch (...) {
    full_ = true;
    return;
  }
  add("event", event);
}

void Line::write() noexcept {
  if (text_.empty()) return;
  try {
    if (text_.size() + 1 > kMaxLineBytes) cutToFit(text_);
    text_.push_back('\n');
  } catch (...) {
    return;
  }
  writeLine(text_);
  text_.clear();
}

}  // namespace vodbridge::trace
