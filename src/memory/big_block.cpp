// SPDX-License-Identifier: MIT
#include "memory/big_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vodbridge::memory {
namespace {

std::atomic<std::size_t> g_bigBytes{0};

std::size_t pageSize() noexcept {
  static const std::size_t size = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
  }();
  return size;
}

bool isBig(std::size_t bytes) noexcept { return bytes >= kBigBlockFrom; }

std::size_t mappedSize(std::size_t bytes) noexcept {
  const std::size_t page = pageSize();
  return (bytes + page - 1) / page * page;
}

// The huge page boundary in `mapping` (of `size` bytes and the slack of an
// alignment, `slack` more) with the bytes before and after it unmapped.
void* trimmedToHugePage(void* mapping, std::size_t size, std::size_t slack) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = roundedToHugePages(start);
  if (aligned != start) munmap(mapping, aligned - start);
  if (aligned != start + slack) munmap(reinterpret_cast<void*>(aligned + size), start + slack - aligned);
  return reinterpret_cast<void*>(aligned);
}

// A block of a huge page or more starts on a huge page boundary, so that
// all its huge pages can be whole.
void* mapped(std::size_t bytes) noexcept {
  const std::size_t size = mappedSize(bytes);
  const std::size_t slack = size >= kHugePageBytes ? kHugePageBytes - pageSize() : 0;
  void* block = mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  if (slack != 0) block = trimmedToHugePage(block, size, slack);
  g_bigBytes.fetch_add(size, std::memory_order_relaxed);
  return block;
}

void unmapped(void* block, std::size_t bytes) noexcept {
  const std::size_t size = mappedSize(bytes);
  munmap(block, size);
  g_bigBytes.fetch_sub(size, std::memory_order_relaxed);
}

// A block grown to a huge page or more is on a huge page boundary: grown in
// place where it is on one already and can be, else its pages are moved (not
// copied) to a boundary in address space reserved for them.
void* remapped(void* block, std::size_t oldSize, std::size_t newSize) noexcept {
  if (newSize > oldSize && newSize >= kHugePageBytes) {
    if (reinterpret_cast<std::uintptr_t>(block) % kHugePageBytes == 0) {
      void* same = mremap(block, oldSize, newSize, 0);
      if (same != MAP_FAILED) return same;
    }
    const std::size_t slack = kHugePageBytes - pageSize();
    void* room = mmap(nullptr, newSize + slack, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room != MAP_FAILED) {
      void* aligned = trimmedToHugePage(room, newSize, slack);
      void* moved = mremap(block, oldSize, newSize, MREMAP_MAYMOVE | MREMAP_FIXED, aligned);
      if (moved != MAP_FAILED) return moved;
      munmap(aligned, newSize);
    }
  }
  void* moved = mremap(block, oldSize, newSize, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : moved;
}

}  // namespace

std::size_t blockCapacity(std::size_t bytes) noexcept { return isBig(bytes) ? mappedSize(bytes) : bytes; }

void* allocateBlock(std::size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  return isBig(bytes) ? mapped(bytes) : std::malloc(bytes);
}

void* resizeBlock(void* block, std::size_t from, std::size_t to) noexcept {
  if (block == nullptr) return allocateBlock(to);
  if (to == 0) to = 1;
  if (from == 0) from = 1;
  if (!isBig(from) && !isBig(to)) return std::realloc(block, to);
  if (isBig(from) && isBig(to)) {
    const std::size_t oldSize = mappedSize(from);
    const std::size_t newSize = mappedSize(to);
    if (oldSize == newSize) return block;
    void* moved = remapped(block, oldSize, newSize);
    if (moved == nullptr) return nullptr;
    if (newSize > oldSize) {
      g_bigBytes.fetch_add(newSize - oldSize, std::memory_order_relaxed);
    } else {
      g_bigBytes.fetch_sub(oldSize - newSize, std::memory_order_relaxed);
    }
    return moved;
  }
  void* other = allocateBlock(to);
  if (other == nullptr) return nullptr;
  std::memcpy(other, block, std::min(from, to));
  freeBlock(block, from);
  return other;
}

void freeBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (isBig(bytes == 0 ? 1 : bytes)) {
    unmapped(block, bytes);
  } else {
    std::free(block);
  }
}

void adviseHugePages(void* start, std::size_t bytes) noexcept {
  const auto from = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = roundedToHugePages(from);
  const std::uintptr_t end = (from + bytes) & ~(kHugePageBytes - 1);
  // Without huge pages in the system this fails, and changes nothing.
  if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void adviseHugePagesForBlock(void* block, std::size_t bytes) noexcept {
  const std::size_t size = mappedSize(bytes);
  if (isBig(bytes) && size >= kHugePageBytes) (void)madvise(block, size, MADV_HUGEPAGE);
}

std::size_t bigBlockBytes() noexcept { return g_bigBytes.load(std::memory_order_relaxed); }

}  // namespace vodbridge::memory
