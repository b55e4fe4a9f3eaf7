// SPDX-License-Identifier: MIT
#include "http/gzip.h"

#include <algorithm>
#include <cstdint>

namespace vodbridge::http {
namespace {
// Inflates a gzip body through one zlib stream that lives across feed calls, so a piece may end
// anywhere inside a member. The stream is set up at the first piece with bytes in it and reset for
// each further member, while inMember_ records whether the input so far stops short of a member's
// end.
constexpr int kGzipOnlyWindow = 15 + 16;
constexpr std::size_t kOutputStep = 16 * 1024;
}  // namespace

GzipInflater::~GzipInflater() {
  if (initialized_) inflateEnd(&stream_);
}

bool GzipInflater::feed(std::string_view coded, memory::Buffer& out, std::size_t limit) {
  if (coded.empty()) return true;
  if (!initialized_) {
    if (inflateInit2(&stream_, kGzipOnlyWindow) != Z_OK) return false;
    initialized_ = true;
  } else if (!inMember_) {
    inflateReset(&stream_);
  }
  inMember_ = true;
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  stream_.avail_in = static_cast<uInt>(coded.size());
  while (true) {
    std::size_t used = out.size();
    if (!out.reserveMore(kOutputStep)) return false;
    // No more than one step past the limit, so that a bomb stops there.
    const std::size_t toLimit = limit >= used ? limit - used + 1 : 1;
    // With a limit of 100000 and 98304 bytes used, toLimit is 1697 but is raised to a full step of
    // 16384. UINT32_MAX keeps the value within zlib's avail_out.
    const std::size_t room = std::min({out.capacity() - used, std::max(toLimit, kOutputStep), std::size_t{UINT32_MAX}});
    stream_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream_.avail_out = static_cast<uInt>(room);
    int result = inflate(&stream_, Z_NO_FLUSH);
    bool outputFull = stream_.avail_out == 0;
    out.setSize(used + (room - stream_.avail_out));
    if (out.size() > limit) return true;
    if (result == Z_STREAM_END) {
      inMember_ = false;
      if (stream_.avail_in == 0) break;
      inflateReset(&stream_);  // another member follows
      inMember_ = true;
      continue;
    }
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    // A full output can mean that zlib still holds bytes to deliver, so another round runs even
    // with no input left.
    if (stream_.avail_in == 0 && !outputFull) break;
  }
  return true;
}

}  // namespace vodbridge::http
