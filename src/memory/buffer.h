// SPDX-License-Identifier: MIT
#pragma once
// A growable run of bytes that holds its own share of the memory budget: it
// claims what it grows by before it grows, and gives its claim back when it
// lets go of its memory (freed, shrunk, handed on or kept for the thread's
// next call). Nobody pairs claims and releases around it by hand.
//
// Two kinds of storage:
// - kPages: big blocks (big_block.h), which go back to the system as soon as
//   they are freed. For everything the library keeps to itself.
// - kReply: one heap block (malloc) with room for a closing NUL, which the
//   C boundary hands to the host as a reply (releaseReply()). Only the
//   exports hand it on; internals fill it. A big one is asked of the heap so
//   that the heap maps it, and the host's free() gives it back to the system.
// Either is meant to be written through: the huge pages within its capacity
// are asked for as such (adviseHugePages), so that megabytes written into
// fresh memory cost a few page faults, not one per small page.
//
// A buffer counts against the claim it was given with claimFrom(); that
// claim must outlive the buffer's use of it (until the buffer is destroyed,
// reset or unclaimed). Without a claim nothing is counted.
#include <cstddef>
#include <string_view>

#include "memory/budget.h"
#include "memory/kept.h"

namespace vodbridge::memory {

enum class Storage { kPages, kReply };

class Buffer {
 public:
  explicit Buffer(Storage storage = Storage::kPages) noexcept : storage_(storage) {}
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();  // frees the memory and gives the claim back

  // From now on counts this buffer's memory against `claim`: what it holds
  // already (a kept buffer) is claimed now. When the budget refuses that,
  // the memory is freed and the buffer goes on empty, still counting against
  // `claim`; false then. A buffer counts against one claim at a time.
  bool claimFrom(MemoryClaim& claim) noexcept;
  // Gives the whole claim back and stops counting; the memory stays (a
  // buffer no longer in flight, going back to its thread).
  void unclaim() noexcept;

  // Room for at least `capacity` bytes in all, the growth claimed first.
  // False, with the buffer unchanged, when the budget or the system refuses.
  [[nodiscard]] bool reserve(std::size_t capacity) noexcept;
  // Room for `extra` bytes after size(), growing geometrically.
  [[nodiscard]] bool reserveMore(std::size_t extra) noexcept;
  // Appends `bytes`; false, with the buffer unchanged, when there is no room
  // and the growth is refused.
  [[nodiscard]] bool append(std::string_view bytes) noexcept;

  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }
  // The size after bytes were written at data() directly; at most capacity().
  void setSize(std::size_t size) noexcept { size_ = size; }
  void clear() noexcept { size_ = 0; }

  // Frees the memory and gives its claim back; still counts against the
  // same claim afterwards.
  void reset() noexcept;

  // kReply only: the bytes as one heap block of size() + 1 bytes whose last
  // is NUL, for the host to free; the buffer is left empty and its claim
  // given back (the block is no longer the library's). nullptr when the
  // heap cannot give the block (only possible while the buffer holds no
  // memory), or for kPages.
  char* releaseReply() noexcept;

  // The bytes this buffer's memory takes (what it claims).
  std::size_t heldBytes() const noexcept;
  Storage storage() const noexcept { return storage_; }
  // The claim it counts against, if any.
  MemoryClaim* claim() const noexcept { return claim_; }

 private:
  void freeMemory() noexcept;
  std::size_t allocationFor(std::size_t capacity) const noexcept;
  void* grownReply(std::size_t bytes) noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t allocated_ = 0;  // kReply: the heap block's size (capacity_ + 1 or more)
  Storage storage_;
  MemoryClaim* claim_ = nullptr;
  std::size_t claimed_ = 0;
};

bool operator==(const Buffer& buffer, std::string_view bytes) noexcept;

// For keeping a buffer per thread (kept.h): kept empty, its claim given back.
inline std::size_t heldBytes(const Buffer& buffer) { return buffer.heldBytes(); }
inline void emptied(Buffer& buffer) {
  buffer.unclaim();
  if (books::scribbling()) books::scribble(buffer.data(), buffer.capacity());
  buffer.clear();
}

}  // namespace vodbridge::memory
