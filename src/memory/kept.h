// SPDX-License-Identifier: MIT
#pragma once
// Memory kept by each thread for its next call: a call's big working blocks
// (the body, the reader's storage, the writer's buffer) go back to the
// thread that used them instead of to the heap, so that the next call of
// that thread finds them ready. Only capacity is kept: whatever takes a
// block gets it empty and writes all it reads. Bounded: at most
// kThreadLimit bytes kept by one thread, at most kProcessLimit by all
// threads together; a block that does not fit is freed. A thread's blocks
// are freed when it ends.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "memory/big_block.h"
#include "memory/budget.h"

namespace vodbridge::memory {

inline constexpr std::size_t kThreadLimit = std::size_t{16} << 20;
inline constexpr std::size_t kProcessLimit = std::size_t{256} << 20;

// Bytes without a constructor: whoever writes them owns their meaning. A
// big one is a big block of its own (big_block.h).
struct Block {
  std::unique_ptr<char[], BlockDeleter> bytes;
  std::size_t size = 0;

  // At least `size` bytes (all of a big block's pages); throws
  // std::bad_alloc when the system has no memory for them.
  static Block ofSize(std::size_t size) {
    const std::size_t capacity = blockCapacity(size);
    char* block = static_cast<char*>(allocateBlock(capacity));
    if (block == nullptr) throw std::bad_alloc();
    return {std::unique_ptr<char[], BlockDeleter>(block, BlockDeleter{capacity}), capacity};
  }
};

// A vector whose big arrays are big blocks.
template <class T>
using BlockVector = std::vector<T, BlockAllocator<T>>;

// The bytes a container holds on to when empty.
template <class T, class A>
std::size_t heldBytes(const std::vector<T, A>& v) {
  return v.capacity() * sizeof(T);
}
// All of a big array's pages, beyond its last item too.
template <class T>
std::size_t heldBytes(const BlockVector<T>& v) {
  return blockCapacity(v.capacity() * sizeof(T));
}

// Room for `count` items in all (growing geometrically, to whole pages for a
// big array), the growth claimed from `share` before the memory is taken
// and the old array's claim given back after; a refused claim throws
// std::bad_alloc, and leaves `items` as it was.
template <class T>
void reserveClaimed(BlockVector<T>& items, std::size_t count, ClaimShare& share) {
  if (count <= items.capacity()) return;
  const std::size_t grown =
      blockCapacity(std::max({count, 2 * items.capacity(), std::size_t{64}}) * sizeof(T)) / sizeof(T);
  const std::size_t old = heldBytes(items);
  share.growFor(blockCapacity(grown * sizeof(T)), [&] { items.reserve(grown); });
  share.shrink(old);
}
inline std::size_t heldBytes(const std::string& s) { return s.capacity() + 1; }
inline std::size_t heldBytes(const Block& b) { return b.size; }
template <class A>
std::size_t heldBytes(const std::vector<Block, A>& blocks) {
  std::size_t total = blocks.capacity() * sizeof(Block);
  for (const Block& b : blocks) total += b.size;
  return total;
}

// The books of kept memory: this thread's and the process's.
namespace books {
// Counts `bytes` as kept by this thread; false, counting nothing, when that
// passes either limit (or the thread is ending).
bool enter(std::size_t bytes) noexcept;
void remove(std::size_t bytes) noexcept;
// Kept now by this thread and by the process.
std::size_t thread() noexcept;
std::size_t process() noexcept;
// Whether what is kept is overwritten with a pattern (tests: a reader of
// bytes it did not write shows up as a different reply).
bool scribbling() noexcept;
void scribble(void* bytes, std::size_t size) noexcept;
}  // namespace books

// What empties a container for keeping (and scribbles over its bytes when
// the books say so).
template <class T, class A>
void emptied(std::vector<T, A>& v) {
  v.clear();
  if constexpr (std::is_trivially_copyable_v<T>) {
    if (books::scribbling()) books::scribble(v.data(), v.capacity() * sizeof(T));
  }
}
inline void emptied(std::string& s) {
  if (books::scribbling()) {
    s.resize(s.capacity());
    books::scribble(s.data(), s.size());
  }
  s.clear();
}
inline void emptied(Block& b) {
  if (books::scribbling()) books::scribble(b.bytes.get(), b.size);
}
template <class A>
void emptied(std::vector<Block, A>& blocks) {
  for (Block& b : blocks) emptied(b);
}

// The container a thread keeps for one use (`Use` names it; one kept
// container per use and thread).
template <class Container, class Use>
class PerThread {
 public:
  // The container kept, or a new one: empty either way.
  static Container take() noexcept {
    Slot* slot = Slot::mine();
    if (slot == nullptr || slot->booked == 0) return Container();
    books::remove(slot->booked);
    slot->booked = 0;
    return std::exchange(slot->container, Container());
  }

  // Keeps `container` for this thread's next take(), or frees it if it does
  // not fit the limits or a container is kept already.
  static void keep(Container&& container) noexcept {
    Slot* slot = Slot::mine();
    if (slot == nullptr || slot->booked != 0) return;
    emptied(container);
    const std::size_t bytes = heldBytes(container);
    if (bytes == 0 || !books::enter(bytes)) return;
    slot->container = std::move(container);
    slot->booked = bytes;
  }

 private:
  struct Slot {
    Container container;
    std::size_t booked = 0;
    ~Slot() {
      books::remove(booked);
      booked = 0;
      ended() = true;
    }
    // Null once the thread's slot is gone (thread-local destruction).
    static Slot* mine() noexcept {
      if (ended()) return nullptr;
      thread_local Slot slot;
      return &slot;
    }
    // Trivially destructible, so readable to the very end of the thread.
    static bool& ended() noexcept {
      thread_local bool value = false;
      return value;
    }
  };
};

// A container taken from its use's slot for as long as this lives, kept
// again when it goes.
template <class Container, class Use>
class Kept {
 public:
  Kept() noexcept : container_(PerThread<Container, Use>::take()) {}
  explicit Kept(Container&& adopted) noexcept : container_(std::move(adopted)) {}
  Kept(Kept&& other) noexcept : container_(std::exchange(other.container_, Container())) {}
  Kept& operator=(Kept&&) = delete;
  ~Kept() { PerThread<Container, Use>::keep(std::move(container_)); }

  Container& operator*() noexcept { return container_; }
  const Container& operator*() const noexcept { return container_; }
  Container* operator->() noexcept { return &container_; }
  const Container* operator->() const noexcept { return &container_; }

 private:
  Container container_;
};

// Tests only.
struct TestSeam {
  // Whether kept memory is overwritten when it is kept (off by default).
  static void scribbleKeptMemory(bool on);
};

}  // namespace vodbridge::memory
