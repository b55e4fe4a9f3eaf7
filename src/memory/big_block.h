// SPDX-License-Identifier: MIT
#pragma once
// Big blocks straight from the system: a block of kBigBlockFrom bytes or
// more is mapped pages of its own and goes back to the system the moment it
// is freed, whatever the host's allocator does with its own heaps. Smaller
// blocks come from the heap. Nothing here changes how the heap behaves.
//
// A block is freed or resized with the size it was allocated or last
// resized to (as the allocator of a container knows it).
#include <cstddef>
#include <new>

namespace vodbridge::memory {

inline constexpr std::size_t kBigBlockFrom = std::size_t{128} << 10;

// The bytes a block asked for as `bytes` can really use: whole pages for a
// big block, `bytes` itself for a small one. Asking for this size instead
// costs nothing more.
std::size_t blockCapacity(std::size_t bytes) noexcept;

// A block of `bytes` (at least 1) bytes, or nullptr when the system has no
// memory for it.
void* allocateBlock(std::size_t bytes) noexcept;
// The block with its first min(from, to) bytes kept, perhaps moved (a big
// block's pages are moved, not copied); nullptr, with `block` unchanged,
// when the system has no memory for it.
void* resizeBlock(void* block, std::size_t from, std::size_t to) noexcept;
void freeBlock(void* block, std::size_t bytes) noexcept;

// The system's huge pages (on x86-64, 2 MiB): memory that one page fault
// and one page table entry map in place of 512 small pages.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// `bytes` (or an address) rounded up to a whole number of huge pages.
constexpr std::size_t roundedToHugePages(std::size_t bytes) noexcept {
  return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

// Asks the system to map the huge pages that lie wholly within `bytes` at
// `start` as huge pages where it can. Only memory inside the range is
// asked for, so it never makes more of the range resident than is written
// to, rounded out to those huge pages. Pages already touched stay as they
// are; where the system has no huge pages to give, nothing changes.
void adviseHugePages(void* start, std::size_t bytes) noexcept;

// The same for all of a big block (of `bytes`, as allocated or resized),
// one that will be written whole: its huge pages lie within it, so it never
// holds more memory than its size. Nothing for a small block. A block moved
// or grown by resizeBlock() keeps the advice.
void adviseHugePagesForBlock(void* block, std::size_t bytes) noexcept;

// The bytes of all big blocks allocated and not yet freed, in the process.
// For tests and measurements.
std::size_t bigBlockBytes() noexcept;

// Frees a block of known size (for std::unique_ptr<char[], BlockDeleter>).
struct BlockDeleter {
  std::size_t bytes = 0;
  void operator()(char* block) const noexcept { freeBlock(block, bytes); }
};

// An allocator for standard containers whose big arrays are big blocks.
template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() noexcept = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* block = allocateBlock(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, std::size_t n) noexcept { freeBlock(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const BlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace vodbridge::memory
