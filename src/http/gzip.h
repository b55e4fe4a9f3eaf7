// SPDX-License-Identifier: MIT
#pragma once
// Inflating a gzip-coded response body as it arrives.

#include <zlib.h>

#include <string>
#include <string_view>

#include "memory/buffer.h"

namespace vodbridge::http {

class GzipInflater {
 public:
  GzipInflater() = default;
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;
  ~GzipInflater();

  // Inflates the next piece of the coded body onto `out`, stopping early once `out` holds more than `limit`
  // bytes (a few KiB of gzip can stand for many MiB). Several gzip members in
  // a row are inflated in turn. False when the bytes are not gzip (or
  // something follows a member that is not another member), or `out`
  // cannot grow.
  bool feed(std::string_view coded, memory::Buffer& out, std::size_t limit);

  // True when nothing was fed, or the last member fed has ended: a body cut
  // off inside a member is incomplete.
  bool complete() const { return !inMember_; }

 private:
  z_stream stream_{};
  bool initialized_ = false;
  bool inMember_ = false;
};

}  // namespace vodbridge::http
