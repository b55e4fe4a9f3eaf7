// SPDX-License-Identifier: MIT
#pragma once
// Wide loops of the string scanners (scan.h) for processors that have them,
// chosen once at run time; scan.h's 16-byte loops do the rest and run
// everywhere. Exposed so that tests can hold each loop against the others.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vodbridge::json::kernels {

// The loops the scanners use: kBlocks16, scan.h's own 16-byte loops alone
// (the value before the choice is made); kAvx2, 32-byte loops (AVX2, BMI2);
// kAvx512, 64-byte loops (AVX-512 BW and VBMI2).
enum class Kernel : std::uint8_t { kBlocks16, kAvx2, kAvx512 };

// Whether this processor runs a kernel's loops (kBlocks16: always).
bool available(Kernel kernel);

// The widest kernel this processor runs.
Kernel widest();

// The kernel in use: the widest, unless a test chose another.
extern std::atomic<Kernel> g_kernel;
inline Kernel kernel() { return g_kernel.load(std::memory_order_relaxed); }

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

// As toStringStopAvx512, over 32-byte blocks.
const char* toStringStopAvx2(const char* p, const char* end, bool checked, std::size_t& markup);

// As copyDecodingSlashesAvx512, over 32-byte blocks while at least 32 bytes
// remain and `room` bytes at out take a block, but it may stop up to 7
// bytes short of a stop (the caller's loops go on from there), and it may
// write up to 7 bytes beyond what it copies: always within the bytes of the
// blocks it has read, and within `room`.
const char* copyDecodingSlashesAvx2(const char* p, const char* end, char*& out, std::size_t room, bool checked,
                                    std::size_t& markup);

}  // namespace vodbridge::json::kernels

namespace vodbridge::json {

// Tests only.
struct KernelTestSeam {
  // Makes the scanners use `kernel`; false (and nothing changed) when this
  // processor does not run it.
  static bool use(kernels::Kernel kernel);
  // The widest kernel (on, the default) or the 16-byte loops alone (off).
  static void useAvx512(bool on);
};

}  // namespace vodbridge::json
