// SPDX-License-Identifier: MIT
#include "memory/buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "memory/big_block.h"

namespace vodbridge::memory {

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      allocated_(std::exchange(other.allocated_, 0)),
      storage_(other.storage_),
      claim_(std::exchange(other.claim_, nullptr)),
      claimed_(std::exchange(other.claimed_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    freeMemory();
    unclaim();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    allocated_ = std::exchange(other.allocated_, 0);
    storage_ = other.storage_;
    claim_ = std::exchange(other.claim_, nullptr);
    claimed_ = std::exchange(other.claimed_, 0);
  }
  return *this;
}

Buffer::~Buffer() {
  freeMemory();
  unclaim();
}

std::size_t Buffer::allocationFor(std::size_t capacity) const noexcept {
  return storage_ == Storage::kReply ? capacity + 1 : capacity;
}

std::size_t Buffer::heldBytes() const noexcept { return data_ == nullptr ? 0 : allocationFor(capacity_); }

void Buffer::freeMemory() noexcept {
  if (data_ != nullptr) {
    if (storage_ == Storage::kReply) {
      std::free(data_);
    } else {
      freeBlock(data_, capacity_);
    }
  }
  data_ = nullptr;
  size_ = capacity_ = allocated_ = 0;
  if (claim_ != nullptr) claim_->release(claimed_);
  claimed_ = 0;
}

bool Buffer::claimFrom(MemoryClaim& claim) noexcept {
  unclaim();
  claim_ = &claim;
  const std::size_t bytes = heldBytes();
  if (bytes == 0 || claim.tryClaim(bytes)) {
    claimed_ = bytes;
    return true;
  }
  freeMemory();
  return false;
}

void Buffer::unclaim() noexcept {
  if (claim_ != nullptr) claim_->release(claimed_);
  claim_ = nullptr;
  claimed_ = 0;
}

// A big reply block is asked of the heap at a size the heap always maps:
// more than glibc's largest threshold for mapping (32 MiB) and than any free
// space its arenas keep (at most 64 MiB). It stays a mapping when it grows
// or is shrunk to its length (the heap moves mapped pages), so when the host
// frees it, it goes back to the system instead of staying in the heap's
// arenas. The pages past what is written are never touched: they cost
// address space only, and are not counted. A small block becoming big is
// moved, not grown in place, which could keep it in an arena.
//
// It starts on a huge page boundary, and the huge pages within its claimed
// capacity are asked for as such (adviseHugePages): every small page of a
// fresh mapping costs a fault when it is first written, and a reply of
// megabytes is written in one go. The address space before its start (less
// than a huge page) is the heap's, untouched.
constexpr std::size_t kHeapAlwaysMaps = std::size_t{66} << 20;

void* Buffer::grownReply(std::size_t bytes) noexcept {
  if (bytes >= kBigBlockFrom && bytes <= (static_cast<std::size_t>(-1) >> 2)) {
    if (data_ == nullptr || allocated_ < kBigBlockFrom) {
      const std::size_t asked = std::max(roundedToHugePages(bytes), kHeapAlwaysMaps);
      if (void* mapped = std::aligned_alloc(kHugePageBytes, asked)) {
        adviseHugePages(mapped, bytes);
        if (data_ != nullptr) {
          std::memcpy(mapped, data_, size_);
          std::free(data_);
        }
        allocated_ = asked;
        return mapped;
      }
    } else if (allocated_ < kHeapAlwaysMaps && bytes < kHeapAlwaysMaps) {
      if (void* mapped = std::realloc(data_, kHeapAlwaysMaps)) {
        allocated_ = kHeapAlwaysMaps;
        adviseHugePages(mapped, bytes);
        return mapped;
      }
    }
  }
  // Refused above (strict overcommit, say), or past the big request: the
  // exact size.
  void* grown = std::realloc(data_, bytes);
  if (grown != nullptr) {
    allocated_ = bytes;
    if (bytes >= kHugePageBytes) adviseHugePages(grown, bytes);
  }
  return grown;
}

bool Buffer::reserve(std::size_t capacity) noexcept {
  if (capacity <= capacity_ && data_ != nullptr) return true;
  if (capacity > (static_cast<std::size_t>(-1) >> 1)) return false;
  if (storage_ == Storage::kPages) capacity = blockCapacity(std::max<std::size_t>(capacity, 1));
  const std::size_t before = heldBytes();
  const std::size_t after = allocationFor(capacity);
  if (claim_ != nullptr && !claim_->tryClaim(after - before)) return false;
  void* grown = data_;
  if (storage_ == Storage::kPages) {
    grown = resizeBlock(data_, data_ == nullptr ? 0 : capacity_, capacity);
    // A body is written whole.
    if (grown != nullptr && after / kHugePageBytes > before / kHugePageBytes)
      adviseHugePagesForBlock(grown, capacity);
  } else if (data_ == nullptr || after > allocated_) {
    grown = grownReply(after);
  } else if (after / kHugePageBytes > before / kHugePageBytes) {
    adviseHugePages(data_, after);  // more of the big block's room is claimed now
  }
  if (grown == nullptr) {
    if (claim_ != nullptr) claim_->release(after - before);
    return false;
  }
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  if (claim_ != nullptr) claimed_ += after - before;
  return true;
}

bool Buffer::reserveMore(std::size_t extra) noexcept {
  if (extra > capacity_ - size_ || data_ == nullptr) {
    if (extra > (static_cast<std::size_t>(-1) >> 2) - size_) return false;
    const std::size_t needed = size_ + extra;
    const std::size_t grown = std::max(needed, capacity_ * 2);
    return reserve(grown) || (grown > needed && reserve(needed));
  }
  return true;
}

bool Buffer::append(std::string_view bytes) noexcept {
  if (!reserveMore(bytes.size())) return false;
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

void Buffer::reset() noexcept { freeMemory(); }

// A reply shrinks to its length and NUL; one that ends within its huge
// pages keeps the whole huge page it ends in. Shrinking into a huge page
// splits it, which costs the call more (the split and the flush of every
// processor's cached translations of it, hundreds of microseconds where the
// host has threads on other processors) than the rest of the page is worth:
// split, that rest stayed allocated until the system reclaimed it. The heap
// ends a mapped block 16 bytes past the size asked of it (glibc's chunk
// header), hence the 16; another heap merely keeps a little more or less.
std::size_t Buffer::releasedSize() const noexcept {
  constexpr std::size_t kHeapHeader = 16;
  const std::size_t exact = size_ + 1;
  const std::size_t advisedEnd = (capacity_ + 1) / kHugePageBytes * kHugePageBytes;
  const std::size_t pageEnd = roundedToHugePages(exact + kHeapHeader);
  if (allocated_ < kBigBlockFrom || reinterpret_cast<std::uintptr_t>(data_) % kHugePageBytes != 0 ||
      pageEnd > advisedEnd) {
    return exact;
  }
  return pageEnd - kHeapHeader;
}

char* Buffer::releaseReply() noexcept {
  if (storage_ != Storage::kReply) return nullptr;
  char* block = data_;
  if (block == nullptr) {
    block = static_cast<char*>(std::malloc(1));
    if (block == nullptr) return nullptr;
  } else if (const std::size_t kept = releasedSize(); kept < allocated_) {
    if (auto* smaller = static_cast<char*>(std::realloc(block, kept))) block = smaller;
  }
  block[size_] = '\0';
  data_ = nullptr;
  size_ = capacity_ = allocated_ = 0;
  if (claim_ != nullptr) claim_->release(claimed_);
  claimed_ = 0;
  return block;
}

bool operator==(const Buffer& buffer, std::string_view bytes) noexcept { return buffer.view() == bytes; }

}  // namespace vodbridge::memory
