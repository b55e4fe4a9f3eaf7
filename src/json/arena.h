// SPDX-License-Identifier: MIT
#pragma once
// The storage of a read document: bump allocation in blocks, given back all
// at once with the document (kept for the thread's next document, within
// the limits of kept memory), and decoded string text built in place in it.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "json/document.h"
#include "memory/budget.h"
#include "memory/kept.h"

namespace vodbridge::json {

struct Document::Arena {
  // Blocks of half the text's size first, then of an eighth: a typical
  // document fits in about its own size, and the last block wastes little.
  // The thread's kept blocks are used first, as far as they are large
  // enough. Each block is claimed from `memory` (if any) before it is used
  // and given back with the arena; a refused claim throws std::bad_alloc.
  Arena(std::size_t textSize, memory::MemoryClaim* memory)
      : nextBlock(std::clamp<std::size_t>(textSize / 2, 4096, 64u << 20)),
        laterBlocks(std::clamp<std::size_t>(textSize / 8, 4096, 16u << 20)),
        claimed(memory) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { keepForNextDocument(); }

  static std::size_t rounded(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

  void* allocate(std::size_t bytes) {
    bytes = rounded(bytes);
    if (static_cast<std::size_t>(end - cur) < bytes) addBlock(bytes);
    void* result = cur;
    cur += bytes;
    return result;
  }

  void addBlock(std::size_t atLeast) {
    std::vector<memory::Block>& all = *blocks;
    // Spares given up by backTo() first (claimed already), then kept ones.
    std::size_t spare = inUse;
    while (spare < all.size() && all[spare].size < atLeast) ++spare;
    if (spare >= everUsed) {
      if (spare < all.size()) {
        claimed.grow(all[spare].size);
        std::swap(all[everUsed], all[spare]);
      } else {
        const std::size_t size = memory::blockCapacity(rounded(std::max(atLeast, nextBlock)));
        claimed.growFor(size, [&] {
          all.insert(all.begin() + static_cast<std::ptrdiff_t>(everUsed), memory::Block::ofSize(size));
        });
      }
      spare = everUsed++;
    }
    std::swap(all[inUse], all[spare]);
    const std::size_t size = all[inUse].size;
    cur = all[inUse].bytes.get();
    end = cur + size;
    ++inUse;
    nextBlock = laterBlocks;
  }

  // A point to come back to: what is allocated after it is given up by
  // backTo() (its blocks stay, for what is allocated next).
  struct Mark {
    std::size_t inUse;
    char* cur;
    char* end;
  };
  Mark mark() const { return {inUse, cur, end}; }
  void backTo(const Mark& m) {
    inUse = m.inUse;
    cur = m.cur;
    end = m.end;
  }

  // Leaves the largest blocks, within half the thread's limit, for the
  // thread's next document.
  void keepForNextDocument() {
    std::vector<memory::Block>& all = *blocks;
    std::sort(all.begin(), all.end(),
              [](const memory::Block& a, const memory::Block& b) { return a.size > b.size; });
    std::size_t total = 0;
    std::size_t kept = 0;
    while (kept < all.size() && kept < kMaxKeptBlocks && total + all[kept].size <= memory::kThreadLimit / 2) {
      total += all[kept++].size;
    }
    all.resize(kept);
  }

  struct KeptBlocks;  // the use of the kept blocks
  static constexpr std::size_t kMaxKeptBlocks = 8;
  // [0, inUse) in use, the rest spare; [0, everUsed) claimed, by `claimed`.
  memory::Kept<std::vector<memory::Block>, KeptBlocks> blocks;
  std::size_t inUse = 0;
  std::size_t everUsed = 0;
  char* cur = nullptr;
  char* end = nullptr;
  std::size_t nextBlock;
  std::size_t laterBlocks;
  memory::ClaimShare claimed;
};

// Decoded string text, written straight into the free end of the arena's
// current block (moved to a new block if it outgrows it).
class ArenaText {
 public:
  explicit ArenaText(Document::Arena& arena) : arena_(arena), begin_(arena.cur), out_(arena.cur) {}

  void append(const char* bytes, std::size_t n) {
    if (static_cast<std::size_t>(arena_.end - out_) < n) relocate(n);
    if (n != 0) std::memcpy(out_, bytes, n);
    out_ += n;
  }
  void push(char c) {
    if (arena_.end == out_) relocate(1);
    *out_++ = c;
  }
  // Room for at least n bytes at out(); write there through out().
  std::size_t room(std::size_t n) {
    if (static_cast<std::size_t>(arena_.end - out_) < n) relocate(n);
    return static_cast<std::size_t>(arena_.end - out_);
  }
  char*& out() { return out_; }
  // Keeps the text in the arena.
  std::string_view finish() {
    const auto size = static_cast<std::size_t>(out_ - begin_);
    arena_.cur = begin_ + Document::Arena::rounded(size);
    return {begin_, size};
  }

 private:
  void relocate(std::size_t n) {
    const auto used = static_cast<std::size_t>(out_ - begin_);
    const char* old = begin_;
    arena_.addBlock(2 * (used + n));
    if (used != 0) std::memcpy(arena_.cur, old, used);
    begin_ = arena_.cur;
    out_ = begin_ + used;
  }

  Document::Arena& arena_;
  char* begin_;
  char* out_;
};

}  // namespace vodbridge::json
