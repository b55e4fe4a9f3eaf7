// SPDX-License-Identifier: MIT
#pragma once
// A compact JSON writer with this library's rules: strings escape '"', '\\',
// control bytes, '<', '>', '&', U+2028, U+2029 and invalid UTF-8 (as
// \ufffd), by escaping.h; numbers in their shortest round-trip form (plain
// below 1e21 and from 1e-6, exponent form outside).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/document.h"
#include "json/escaping.h"
#include "memory/budget.h"
#include "memory/buffer.h"
#include "memory/kept.h"

namespace vodbridge::json {

namespace detail {
// Called only while a bad AddedNames list is checked: the build fails there.
inline void addedNamesMustBeInStrictNameOrder() {}
inline void addedNamesMustBeAsciiWrittenAsTheyAre() {}
}  // namespace detail

// The names of members a program adds to objects it writes, fixed when the
// program is built: strictly in name order (bytewise, as read objects are
// sorted) and each of ASCII bytes the writer copies as they are. Any other
// list does not compile. The array must outlive the list (a static one).
class AddedNames {
 public:
  template <std::size_t N>
  consteval AddedNames(const std::string_view (&names)[N]) : names_(names, N) {
    for (std::size_t i = 0; i < N; ++i) {
      for (char c : names[i]) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || !escaping::kAscii[b].empty()) detail::addedNamesMustBeAsciiWrittenAsTheyAre();
      }
      if (i > 0 && !(names[i - 1] < names[i])) detail::addedNamesMustBeInStrictNameOrder();
    }
  }

  std::span<const std::string_view> names() const { return names_; }

 private:
  std::span<const std::string_view> names_;
};

// Where Writer::objectWith() puts added members among an object's own:
// worked out from the object's names, and kept for the next object of the
// same shape (Streaming) instead of being worked out again. Shapes are those
// of one reading: a plan serves the objects of one document.
class MergePlan {
 public:
  explicit MergePlan(const AddedNames& added);

 private:
  friend class Writer;
  struct Insertion {
    std::size_t before;   // the index of the first read member after the added one
    bool replaces;        // that member has the added one's name: it is left out
    std::size_t written;  // where in written_ the added name's `,"name":` ends
  };
  // Fits the plan to `members` (sorted, as read), unless it was last worked
  // out for the same nonzero `shape` and as many members.
  void fit(std::span<const Member> members, std::uint32_t shape);

  std::span<const std::string_view> names_;
  std::string written_;
  std::vector<Insertion> insertions_;
  std::uint32_t shape_ = 0;
  std::size_t members_ = 0;
};

// Written text in the buffer of the writer that wrote it, which holds its
// claim (if any) until this goes; the buffer is kept for the thread's next
// writer then.
class Written {
 public:
  std::string_view text() const { return buffer_->view(); }

 private:
  friend class Writer;
  struct KeptText;  // the use of the kept buffer
  using KeptBuffer = memory::Kept<memory::Buffer, KeptText>;
  explicit Written(KeptBuffer&& buffer) : buffer_(std::move(buffer)) {}

  KeptBuffer buffer_;
};

// Appends compact JSON text to an internal buffer (the thread's kept one
// when it has one).
class Writer {
 public:
  // With `memory`, the buffer is claimed from it, a kept one included, and
  // so is its growth (a refused claim throws std::bad_alloc); the text
  // release() returns keeps its claim until it goes. `memory` must outlive
  // the writer and that text.
  explicit Writer(std::size_t expectedSize = 0, memory::MemoryClaim* memory = nullptr);
  // Appends to `target` instead, which holds the text (and its claim, and
  // refuses growth beyond the budget: std::bad_alloc) once close() has set
  // its size.
  explicit Writer(memory::Buffer& target);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Makes room for `n` more bytes at once.
  void reserve(std::size_t n) { ensure(n); }
  // The number of bytes written, and going back to fewer of them.
  std::size_t size() const { return static_cast<std::size_t>(cur_ - begin()); }
  void truncate(std::size_t size) { cur_ = begin() + size; }

  // Text already in its written form (punctuation, names known to be plain).
  void raw(std::string_view text) {
    ensure(text.size());
    copyBytes(cur_, text.data(), text.size());
    cur_ += text.size();
  }
  void raw(char c) {
    ensure(1);
    *cur_++ = c;
  }
  // A string of any bytes, quoted and escaped.
  void string(std::string_view bytes);
  // The escaped bytes of a string without the quotes, so that a string can be
  // written in pieces (the pieces must each be whole UTF-8 text).
  void stringPiece(std::string_view bytes);
  // The same for a read string value, and for the name of a read member.
  void stringPiece(const Value& string);
  void namePiece(const Member& member);
  void number(double value);
  void integer(long long value);
  void value(const Value& value);

  // `object` (an object; anything else counts as one without members) with
  // the members `plan` adds merged in: all in name order, an added member in
  // place of a read one of the same name. writeAddedValue(i) writes the
  // value of the added member names()[i]. `shape` is the object's shape as
  // the reader handed it on (Streaming), or 0: the plan is worked out again
  // unless it was worked out for that shape.
  template <class WriteAddedValue>
  void objectWith(const Value& object, MergePlan& plan, std::uint32_t shape, WriteAddedValue&& writeAddedValue) {
    using Write = std::remove_reference_t<WriteAddedValue>;
    objectWith(object, plan, shape, const_cast<void*>(static_cast<const void*>(&writeAddedValue)),
               [](void* write, std::size_t i) { (*static_cast<Write*>(write))(i); });
  }

  // A target's text: its size set to what was written.
  void close() { target_->setSize(size()); }
  // The written text; the writer is empty afterwards.
  std::string finish();
  // The same, left in the writer's buffer.
  Written release();

  // The number of bytes stringPiece() writes for valid UTF-8 `text`.
  static std::size_t escapedSize(std::string_view text);

 private:
  void ensure(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
  }
  // Room to open one more container, claimed like the text.
  void roomForFrame() {
    if (frames_.size() == frames_.capacity()) [[unlikely]]
      moreFrames();
  }
  void moreFrames();
  char* begin() { return target_ != nullptr ? target_->data() : buffer_->data(); }
  const char* begin() const { return target_ != nullptr ? target_->data() : buffer_->data(); }
  void grow(std::size_t n);
  // stringPiece for bytes of either kind of text (scan.h).
  template <scan::Text kText>
  void escapedPiece(std::string_view bytes);
  void scalar(const Value& value);
  void memberName(const Member& member);
  void objectWith(const Value& object, MergePlan& plan, std::uint32_t shape, void* write,
                  void (*writeAddedValue)(void* write, std::size_t i));
  // A read member after a comma; the same for one that is not copied as it
  // stands.
  void nextMember(const Member& member);
  void nextMemberWritten(const Member& member);
  // n bytes, without a library call for the short runs most copies are.
  static void copyBytes(char* to, const char* from, std::size_t n) {
    if (n > 64) {
      std::memcpy(to, from, n);
    } else if (n > 32) {
      copyEnds<32>(to, from, n);
    } else if (n >= 16) {
      copyEnds<16>(to, from, n);
    } else if (n >= 8) {
      copyEnds<8>(to, from, n);
    } else if (n >= 4) {
      copyEnds<4>(to, from, n);
    } else if (n != 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
  // n bytes, from kBlock up to twice that: a block from the front and one
  // from the end, overlapping.
  template <std::size_t kBlock>
  static void copyEnds(char* to, const char* from, std::size_t n) {
    std::memcpy(to, from, kBlock);
    std::memcpy(to + n - kBlock, from + n - kBlock, kBlock);
  }

  struct Frame {
    const Value* element;  // arrays
    const Member* member;  // objects
    const void* end;
    bool isObject;
    bool first;
  };
  memory::MemoryClaim* memory_;
  memory::Buffer* target_ = nullptr;
  Written::KeptBuffer buffer_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  memory::ClaimShare framesClaimed_;
  memory::BlockVector<Frame> frames_;
};

// The written text of `value`, on its own.
std::string write(const Value& value);

}  // namespace vodbridge::json
