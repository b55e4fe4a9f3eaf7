// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// The loops behind base64.h, exposed so that tests can hold each against the
// others. Each handles whole units only and says how far it got; base64.cpp
// does the rest (the padded ending, the choice of loop).
namespace vodbridge::text::base64::kernels {

// Encodes whole 3-byte groups of in[0, length); returns the bytes consumed
// (length rounded down to a multiple of 3). Writes 4 characters per group.
std::size_t encodeScalar(const unsigned char* in, std::size_t length, char* out);

// Decodes whole 4-character groups of alphabet letters (no '='); returns the
// characters consumed, stopping early at the first group holding anything
// else. Writes 3 bytes per group consumed.
std::size_t decodeScalar(const char* in, std::size_t length, unsigned char* out);

// True when this processor runs the AVX2 loops below.
bool avx2Available();

// As encodeScalar, for as much of the input as fills whole 24-byte blocks
// while at least 28 bytes remain; the caller finishes with encodeScalar.
std::size_t encodeAvx2(const unsigned char* in, std::size_t length, char* out);

// As decodeScalar, over whole 32-character blocks; it stops before a block
// holding anything but letters and may write up to 8 bytes beyond what it
// consumed, so `room` (bytes available at out) bounds how far it goes.
std::size_t decodeAvx2(const char* in, std::size_t length, unsigned char* out, std::size_t room);

}  // namespace vodbridge::text::base64::kernels
