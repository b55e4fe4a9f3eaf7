#pragma once
// The storage of a read document: bump allocation in blocks, freed all at
// once with the document, and decoded string text built in place in it.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "json/document.h"
#include "memory/budget.h"

namespace vodbridge::json {

struct Document::Arena {
  // Blocks of half the text's size first, then of an eighth: a typical
  // document fits in about its own size, and the last block wastes little.
  // Each block is claimed from `memory` (if any) and given back with the
  // arena; a refused claim throws std::bad_alloc.
  Arena(std::size_t textSize, MemoryClaim* memory)
      : nextBlock(std::clamp<std::size_t>(textSize / 2, 4096, 64u << 20)),
        laterBlocks(std::clamp<std::size_t>(textSize / 8, 4096, 16u << 20)),
        memory(memory) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    if (memory != nullptr) memory->release(claimed);
  }

  static std::size_t rounded(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

  void* allocate(std::size_t bytes) {
    bytes = rounded(bytes);
    if (static_cast<std::size_t>(end - cur) < bytes) addBlock(bytes);
    void* result = cur;
    cur += bytes;
    return result;
  }

  void addBlock(std::size_t atLeast) {
    const std::size_t size = rounded(std::max(atLeast, nextBlock));
    if (memory != nullptr) {
      memory->claim(size);
      claimed += size;
    }
    blocks.emplace_back(new char[size]);
    cur = blocks.back().get();
    end = cur + size;
    nextBlock = laterBlocks;
  }

  std::vector<std::unique_ptr<char[]>> blocks;
  char* cur = nullptr;
  char* end = nullptr;
  std::size_t nextBlock;
  std::size_t laterBlocks;
  MemoryClaim* memory;
  std::size_t claimed = 0;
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
