// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace testsupport {

// False in sanitizer builds, whose shadow memory and quarantine of freed
// blocks distort resident sizes: tests skip memory bounds there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentSizesMeaningful = false;
#else
inline constexpr bool kResidentSizesMeaningful = true;
#endif

// Open file descriptors of this process.
std::size_t openFileDescriptors();

// Bytes the C heap has handed out and not yet been given back, over all
// arenas. Unlike the resident size it does not move with fragmentation or
// with pages the allocator keeps, so it shows a leak of a few bytes a call.
std::size_t heapBytesInUse();

// The bytes of [start, start + bytes) in mappings this process asked huge
// pages for (madvise MADV_HUGEPAGE), read from /proc/self/smaps.
std::size_t hugePageAdvisedBytes(const void* start, std::size_t bytes);

// Resident set size of this process now, in bytes.
std::size_t residentBytes();

// The peak resident set size since the last resetPeakResident() (or since
// the process began), in bytes.
std::size_t peakResidentBytes();

// How far the peak since resetPeakResident() rose above `before`.
std::size_t peakGrowthOver(std::size_t before);

// Starts a new peak measurement at the current resident size. Returns false
// where the kernel does not allow it.
bool resetPeakResident();

}  // namespace testsupport
