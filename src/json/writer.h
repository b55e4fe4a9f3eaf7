// SPDX-License-Identifier: MIT
#pragma once
// A compact JSON writer with this library's rules: strings escape '"', '\\',
// control bytes, '<', '>', '&', U+2028, U+2029 and invalid UTF-8 (as
// \ufffd), by escaping.h; numbers in their shortest round-trip form (plain
// below 1e21 and from 1e-6, exponent form outside).
#include <cstddef>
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
    if (!text.empty()) std::memcpy(cur_, text.data(), text.size());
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
  // the members named `added` merged in: all in name order, an added member
  // in place of a read one of the same name. writeAddedValue(i) writes the
  // value of the added member names()[i].
  template <class WriteAddedValue>
  void objectWith(const Value& object, const AddedNames& added, WriteAddedValue&& writeAddedValue) {
    using Write = std::remove_reference_t<WriteAddedValue>;
    objectWith(object, added, const_cast<void*>(static_cast<const void*>(&writeAddedValue)),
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
  void objectWith(const Value& object, const AddedNames& added, void* write,
                  void (*writeAddedValue)(void* write, std::size_t i));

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
