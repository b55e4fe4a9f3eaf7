// SPDX-License-Identifier: MIT
#pragma once
// How much memory this process may use, and sizes as people write them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vodbridge::memory {

// The memory this process may use: the memory limit of its control group
// (cgroup v2, else v1, the tightest of the group and its parents) where one
// is set, at most the physical memory.
std::uint64_t processMemoryLimit();

// The tightest memory limit of the control group that `ownGroups` (the text
// of /proc/self/cgroup) names, found through the mounts that `mounts` (the
// text of /proc/self/mountinfo) lists, their paths read under `root`.
// nullopt when no limit is set.
std::optional<std::uint64_t> cgroupMemoryLimit(std::string_view mounts, std::string_view ownGroups,
                                               std::string_view root = "");

// A positive whole number of bytes, optionally followed by K, M or G (any
// case; 1024, 1024² and 1024³ bytes), blanks around it ignored. nullopt for
// anything else or a size that does not fit in 64 bits.
std::optional<std::uint64_t> parseByteSize(std::string_view text);

}  // namespace vodbridge::memory
