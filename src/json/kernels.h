// SPDX-License-Identifier: MIT
#pragma once
// Wide loops of the string scanners (scan.h) for processors that have them,
// chosen once at run time; scan.h's 16-byte loops do the rest and run
// everywhere. Exposed so that tests can hold each loop against the others.
#include <atomic>
#include <cstddef>

namespace vodbridge::json::kernels {

// Whether this processor runs the AVX-512 loops (BW and VBMI2).
bool avx512Available();

// Whether the scanners use them: where available, unless a test said no.
extern std::atomic<bool> g_useAvx512;
inline bool useAvx512() { return g_useAvx512.load(std::memory_order_relaxed); }

// From p, over whole 64-byte blocks while at least 64 bytes remain: the
// first string stop (as scan::isStringStop; `checked`: of valid UTF-8 text),
// or where fewer than 64 bytes remain. Adds the markup bytes passed to
// `markup`.
const char* toStringStopAvx512(const char* p, const char* end, bool checked, std::size_t& markup);

// From p, over whole 64-byte blocks while at least 64 bytes remain and
// `room` bytes at out take a block: copies string text to out (which may
// be p itself or behind it, for decoding in place) with escaped slashes
// decoded, up to the first other stop (a backslash ending a block counts as
// one), which it returns. Writes only the bytes it copies, never at or
// beyond a byte not yet read. Adds the markup bytes passed to `markup`.
const char* copyDecodingSlashesAvx512(const char* p, const char* end, char*& out, std::size_t room, bool checked,
                                      std::size_t& markup);

}  // namespace vodbridge::json::kernels

namespace vodbridge::json {

// Tests only.
struct KernelTestSeam {
  // Whether the AVX-512 loops are used where available (on by default).
  static void useAvx512(bool on);
};

}  // namespace vodbridge::json
