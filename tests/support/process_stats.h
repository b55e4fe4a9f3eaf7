#pragma once

#include <cstddef>

namespace vodbridge::testing {

// Open file descriptors of this process.
std::size_t openFileDescriptors();

// Resident set size of this process now, in bytes.
std::size_t residentBytes();

// The peak resident set size since the last resetPeakResident() (or since
// the process began), in bytes.
std::size_t peakResidentBytes();

// Starts a new peak measurement at the current resident size. Returns false
// where the kernel does not allow it.
bool resetPeakResident();

}  // namespace vodbridge::testing
