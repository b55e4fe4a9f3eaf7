// SPDX-License-Identifier: MIT
// Formatting of trace lines.
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

#include "text/quoted.h"
#include "trace/sink.h"
#include "trace/trace.h"

namespace vodbridge::trace {
namespace {

// A value longer than this is cut, and says so: a line stays short enough
// for one write to a pipe to carry it whole.
constexpr std::size_t kMaxValueBytes = 1024;

// An empty value is refused so that it shows as "" rather than as nothing after the equals sign.
// Bytes from 0x80 up fail the test whether char is signed (below the space) or unsigned (above the
// tilde).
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
  const int length =
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                    utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(now.tv_nsec / 1000));
  out.append(text, static_cast<std::size_t>(length));
}

// A write of up to this many bytes reaches a pipe whole, never mixed with
// another thread's line.
constexpr std::size_t kMaxLineBytes = 4096;

// Lines the sink could not take since the last line it took.
std::atomic<std::uint64_t> g_dropped{0};

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

std::string Fields::written(const Field& field) {
  std::string out;
  out.reserve(field.key.size() + field.value.size() + 4);
  out.append(" ").append(field.key).append("=");
  // A cut value is quoted even if its remaining bytes could stand bare, because the note of the
  // cut contains spaces.
  if (field.verbatim || (field.cutBytes == 0 && standsBare(field.value))) return out.append(field.value);
  text::appendQuoted(out, field.value);
  if (field.cutBytes != 0) {
    // Takes off the closing quote so that the note lands inside the quotes; the note brings its
    // own.
    out.pop_back();
    out.append("...[").append(std::to_string(field.cutBytes)).append(" more bytes]\"");
  }
  return out;
}

std::string Fields::text() const {
  std::string out;
  for (const Field& field : fields_) out.append(written(field));
  return out;
}

// Shortens one value per round and writes that field again, keeping `total` equal to the sum of
// the parts. Each round takes at least one byte from a value that is not empty, so the loop ends:
// either the fields fit or there is nothing left to cut. The cuts change the fields themselves.
std::optional<std::string> Fields::fittedText(std::size_t room) {
  std::vector<std::string> parts;
  parts.reserve(fields_.size());
  std::size_t total = 0;
  for (const Field& field : fields_) {
    parts.push_back(written(field));
    total += parts.back().size();
  }
  while (total > room) {
    // The size of the list stands for "none found". Numbers are passed over, since a shortened
    // number would read as a different one.
    std::size_t longest = fields_.size();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].verbatim || fields_[i].value.empty()) continue;
      if (longest == fields_.size() || parts[i].size() > parts[longest].size()) longest = i;
    }
    if (longest == fields_.size()) return std::nullopt;
    Field& field = fields_[longest];
    // Each byte of a value takes at least one in the line; the rest covers
    // the note of the cut and the quotes.
    constexpr std::size_t kNoteRoom = 32;
    // With total 4200, room 4000 and a value of 1000 bytes, drop is 232 and 768 bytes stay.
    // Escapes can make the written field shrink by more than that.
    const std::size_t drop = total - room + kNoteRoom;
    std::size_t keep = field.value.size() > drop ? field.value.size() - drop : 0;
    while (keep > 0 && isContinuationByte(field.value[keep])) --keep;  // whole characters only
    // Adds to an earlier cut: a value of 1500 bytes arrives here as 1024 with 476 cut, and
    // dropping 232 more makes it 792 with 708 cut.
    field.cutBytes += field.value.size() - keep;
    field.value.resize(keep);
    total -= parts[longest].size();
    parts[longest] = written(field);
    total += parts[longest].size();
  }
  std::string out;
  out.reserve(total);
  for (const std::string& part : parts) out.append(part);
  return out;
}

// Every add of a single field ends here. Once `full_` is set nothing more is taken, so a failed
// allocation never leaves a gap with later fields after it.
Fields& Fields::addField(std::string_view key, std::string_view value, bool verbatim) noexcept {
  if (full_) return *this;
  try {
    Field field{std::string(key), std::string(value.substr(0, kMaxValueBytes)), verbatim, 0};
    if (value.size() > kMaxValueBytes) field.cutBytes = value.size() - kMaxValueBytes;
    fields_.push_back(std::move(field));
  } catch (...) {
    full_ = true;
  }
  return *this;
}

Fields& Fields::add(std::string_view key, std::string_view value) noexcept { return addField(key, value, false); }

Fields& Fields::addSigned(std::string_view key, long long value) noexcept {
  // Room for the longest 64-bit number, 20 characters with its sign, so to_chars cannot run out of
  // space. It writes no terminating null, hence the length taken from `end`.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return addField(key, std::string_view(digits, static_cast<std::size_t>(end - digits)), true);
}

Fields& Fields::addUnsigned(std::string_view key, unsigned long long value) noexcept {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return addField(key, std::string_view(digits, static_cast<std::size_t>(end - digits)), true);
}

Fields& Fields::addMilliseconds(std::string_view key, std::chrono::nanoseconds duration) noexcept {
  // Drops what is below a microsecond: 1234567 ns becomes 1234, written as 1.234.
  const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  char text[32];
  // The sign is written apart because the whole part may be zero: -500 microseconds gives -0.500,
  // where dividing alone would lose the minus.
  const int length = std::snprintf(text, sizeof text, "%s%lld.%03lld", micros < 0 ? "-" : "",
                                   (micros < 0 ? -micros : micros) / 1000, (micros < 0 ? -micros : micros) % 1000);
  return addField(key, std::string_view(text, static_cast<std::size_t>(length)), true);
}

Fields& Fields::add(const Fields& other) noexcept {
  if (full_) return *this;
  try {
    fields_.insert(fields_.end(), other.fields_.begin(), other.fields_.end());
  } catch (...) {
    full_ = true;
  }
  return *this;
}

Line::Line(std::string_view event) noexcept {
  // With the trace off, `start_` stays empty, which makes write() return at once, and `full_`
  // turns each add into a single test.
  if (!enabled()) {
    full_ = true;  // nothing to build
    return;
  }
  try {
    fields_.reserve(24);
    start_.reserve(64);
    start_.append("vodbridge ts=");
    appendTimestamp(start_);
    start_.append(" tid=").append(std::to_string(gettid()));
  } catch (...) {
    full_ = true;
    return;
  }
  // Added before the caller can add anything, so event= follows ts= and tid=.
  add("event", event);
}

void Line::write() noexcept {
  if (start_.empty()) return;
  // Takes the count and zeroes it in one step, so two threads writing at once cannot both report
  // the same lost lines.
  const std::uint64_t dropped = g_dropped.exchange(0, std::memory_order_relaxed);
  bool written = false;
  try {
    if (dropped != 0) add("dropped", dropped);
    // The 1 taken off is for the newline.
    if (std::optional<std::string> fields = fittedText(kMaxLineBytes - start_.size() - 1)) {
      std::string line;
      line.reserve(start_.size() + fields->size() + 1);
      line.append(start_).append(*fields).push_back('\n');
      written = writeLine(line);
    }
  } catch (...) {
    // out of memory: the line is lost
  }
  // Puts back the count taken above plus this line: 3 lost before and a failure now leave 4 for
  // the next line to report.
  if (!written) g_dropped.fetch_add(dropped + 1, std::memory_order_relaxed);
  // An empty `start_` makes a second write() do nothing.
  start_.clear();
  fields_.clear();
}

}  // namespace vodbridge::trace
