// SPDX-License-Identifier: MIT
#include "memory/process_memory.h"
#include "text/trim.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vodbridge::memory {
namespace {

// cgroup v1 writes "no limit" as a number near 2^63.
constexpr std::uint64_t kNoLimitFrom = std::uint64_t{1} << 62;

// Keeps empty pieces: "a,,b" gives three, a trailing separator adds an empty last one, and empty
// text gives one empty piece. The pieces are views into `text`, so they must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::optional<std::uint64_t> wholeNumber(std::string_view text) {
  // Nineteen digits reach at most 9999999999999999999, below 2^64 (about 1.8e19), so the loop
  // cannot overflow. Longer text is refused, even when leading zeros make it long.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Compares whole items, so "cpu" is not found in "cpuset,cpuacct".
bool hasItem(std::string_view list, std::string_view item) {
  for (std::string_view part : split(list, ',')) {
    if (part == item) return true;
  }
  return false;
}

// mountinfo writes a space in a path as \040 (and so on, in octal).
std::string unescaped(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Three characters must follow the backslash; a backslash without three octal digits after it
    // is copied as it stands.
    if (path[i] == '\\' && path.size() - i > 3) {
      const std::string_view digits = path.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // For \040: 0 * 64 + 4 * 8 + 0 = 32, a space.
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        // With the loop's own ++i this passes all four characters of the escape.
        i += 3;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

struct Mount {
  std::string root;   // the group shown at the mount point
  std::string point;  // where it is mounted
};

// The mount of the cgroup v2 hierarchy (`controller` empty) or of the v1
// hierarchy that holds `controller`.
std::optional<Mount> findMount(std::string_view mounts, std::string_view controller) {
  for (std::string_view line : split(mounts, '\n')) {
    const std::vector<std::string_view> fields = split(line, ' ');
    // The number of optional fields before the lone "-" varies, so the file system type and the
    // options are counted from the dash, not from the start of the line.
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // Makes fields[3], fields[4], dash[1] and dash[3] safe to read; it also drops the empty piece
    // after the final newline.
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    // A v1 mount names its controllers among the super options, the third field after the dash.
    const bool wanted = controller.empty() ? type == "cgroup2" : type == "cgroup" && hasItem(dash[3], controller);
    if (wanted) return Mount{unescaped(fields[3]), unescaped(fields[4])};
  }
  return std::nullopt;
}

// The path of this process's group in the v2 hierarchy (`controller` empty)
// or in the v1 hierarchy of `controller`.
std::optional<std::string> ownGroup(std::string_view ownGroups, std::string_view controller) {
  for (std::string_view line : split(ownGroups, '\n')) {
    const std::size_t first = line.find(':');
    // Only the first two colons separate fields, so a path that has colons of its own stays whole.
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    // The v2 entry has the form "0::/path": id 0 and an empty controller list.
    const bool wanted = controller.empty() ? id == "0" && controllers.empty() : hasItem(controllers, controller);
    if (wanted) return std::string(line.substr(second + 1));
  }
  return std::nullopt;
}

std::optional<std::string> fileText(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::optional<std::uint64_t> limitIn(const std::string& path) {
  const std::optional<std::string> text = fileText(path);
  if (!text) return std::nullopt;
  std::string_view value = *text;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  const std::optional<std::uint64_t> limit = wholeNumber(value);  // "max": none
  // Zero counts as no limit too, so callers never get a limit of 0 bytes.
  if (!limit || *limit == 0 || *limit >= kNoLimitFrom) return std::nullopt;
  return limit;
}

// The tightest `file` limit from the process's group up to the mount's root.
std::optional<std::uint64_t> tightestLimit(std::string_view mounts, std::string_view ownGroups,
                                           std::string_view root, std::string_view controller,
                                           const std::string& file) {
  const std::optional<Mount> mount = findMount(mounts, controller);
  const std::optional<std::string> group = ownGroup(ownGroups, controller);
  if (!mount || !group) return std::nullopt;
  // The part of the group's path below the mount's root; a group outside
  // what the mount shows (another namespace) reads the mount point alone.
  std::string below;
  // "/" needs its own case: in "/a" the character after that root is 'a', not '/', so the prefix
  // test below would refuse it.
  if (mount->root == "/") {
    below = *group;
  } else if (group->starts_with(mount->root) &&
             (group->size() == mount->root.size() || (*group)[mount->root.size()] == '/')) {
    // With root "/x/ab", group "/x/ab/c" leaves "/c", while "/x/abc" is no match because the
    // prefix must end at a slash.
    below = group->substr(mount->root.size());
  }
  while (!below.empty() && below.back() == '/') below.pop_back();
  const std::string top = std::string(root) + mount->point;
  std::optional<std::uint64_t> tightest;
  // For `below` "/a/b" the passes read the file in "/a/b", "/a" and the mount point itself. A
  // level without a usable limit is skipped and the walk goes on upwards.
  for (;;) {
    if (const auto limit = limitIn(top + below + "/" + file)) tightest = std::min(tightest.value_or(*limit), *limit);
    // Tested after the read, so that the mount point is read as well.
    if (below.empty()) return tightest;
    const std::size_t parent = below.rfind('/');
    // Both cases shorten `below`, so the loop ends.
    below.erase(parent == std::string::npos ? 0 : parent);
  }
}

}  // namespace

std::optional<std::uint64_t> cgroupMemoryLimit(std::string_view mounts, std::string_view ownGroups,
                                               std::string_view root) {
  // The v1 memory hierarchy is tried only when v2 yields no limit, as when the memory controller
  // is still attached to v1.
  if (auto limit = tightestLimit(mounts, ownGroups, root, "", "memory.max")) return limit;
  return tightestLimit(mounts, ownGroups, root, "memory", "memory.limit_in_bytes");
}

std::uint64_t processMemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 on failure; 4 GiB is then assumed. Each factor is widened before multiplying,
  // so a 32-bit long does not overflow.
  std::uint64_t physical = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) *
                                                           static_cast<std::uint64_t>(pageSize)
                                                     : std::uint64_t{1} << 32;
  const auto mounts = fileText("/proc/self/mountinfo");
  const auto groups = fileText("/proc/self/cgroup");
  if (mounts && groups) {
    if (const auto limit = cgroupMemoryLimit(*mounts, *groups)) physical = std::min(physical, *limit);
  }
  return physical;
}

std::optional<std::uint64_t> parseByteSize(std::string_view text) {
  text = text::trimmed(text, " \t\n\r\v\f");
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': unit = std::uint64_t{1} << 10; break;
      case 'm': case 'M': unit = std::uint64_t{1} << 20; break;
      case 'g': case 'G': unit = std::uint64_t{1} << 30; break;
      default: break;
    }
    // Only one letter goes: "5KB" fails at its 'B', and "5 K" leaves "5 ", which wholeNumber
    // refuses, as it does the empty rest of "K".
    if (unit != 1) text.remove_suffix(1);
  }
  const std::optional<std::uint64_t> value = wholeNumber(text);
  // Dividing first keeps the product within 64 bits: with G the largest value accepted is
  // 17179869183, and one more would make 2^64.
  if (!value || *value == 0 || *value > UINT64_MAX / unit) return std::nullopt;
  return *value * unit;
}

}  // namespace vodbridge::memory
