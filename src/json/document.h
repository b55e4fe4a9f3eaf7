// SPDX-License-Identifier: MIT
#pragma once
// A read JSON document: its values, and the storage they live in.
//
// Reading takes exactly one RFC 8259 value with only space, tab, LF and CR
// around it; nesting up to kMaxDepth; numbers as doubles (too large is
// invalid, too small reads as a signed zero); invalid UTF-8 bytes and
// unpaired surrogate escapes read as U+FFFD; object members sorted by name
// (bytewise, unsigned), a later duplicate replacing the earlier value.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "memory/budget.h"

namespace vodbridge::json {

inline constexpr int kMaxDepth = 10000;

enum class Type : std::uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

struct Member;
namespace scan {
enum class Text : bool;
}
template <scan::Text>
class Reader;

// One value of a read document. Strings are valid UTF-8. Views stay valid as
// long as the Document (and the text it read) lives.
class Value {
 public:
  Value() = default;  // null

  Type type() const { return static_cast<Type>(tag_ & 0xff); }
  double number() const { return number_; }
  std::string_view string() const { return {chars_, size()}; }
  std::span<const Value> elements() const { return {elements_, size()}; }
  // Sorted by name, names unique.
  std::span<const Member> members() const;
  // The member named `name` of an object, or nullptr; and the same member's
  // value.
  const Member* findMember(std::string_view name) const;
  const Value* find(std::string_view name) const;
  // A string the writer may copy as it is (nothing in it needs escaping).
  bool isPlainString() const { return (tag_ & kPlainBit) != 0; }
  // A string, number, true, false or null whose written form is the text it
  // was read from, of textSize() bytes.
  bool isVerbatim() const { return (tag_ & kVerbatimBit) != 0; }
  std::size_t textSize() const { return type() == Type::kString ? size() + 2 : size(); }

 private:
  template <scan::Text>
  friend class Reader;
  static constexpr std::uint64_t kPlainBit = 0x100;
  static constexpr std::uint64_t kVerbatimBit = 0x200;
  std::size_t size() const { return static_cast<std::size_t>(tag_ >> 16); }

  union {
    double number_ = 0;
    const char* chars_;
    const Value* elements_;
    const Member* members_;
  };
  // bits 0-7 type, bit 8 plain string, bit 9 verbatim, bits 16-63 size (of
  // a verbatim number or literal: of its text)
  std::uint64_t tag_ = 0;
};

struct Member {
  std::string_view name;
  Value value;
  // Sorted by this, an object's members stand in the order their names first
  // occur in the text.
  std::uint32_t order;
  bool plainName;  // the writer may copy the name as it is
  // The name as it stands in the text, its colon and value straight after.
  bool compact;

  // The member's text from its name's opening quote to the end of its
  // value, when that is exactly its written form; empty otherwise.
  std::string_view asWritten() const {
    if (!compact || !value.isVerbatim()) return {};
    return {name.data() - 1, name.size() + 3 + value.textSize()};
  }
};

inline std::span<const Member> Value::members() const { return {members_, size()}; }

// Takes the elements of one array while a document is read: the value of the
// root object's member named member(). Each element is handed on as soon as
// it is read, and its memory reused for the next, instead of being kept in
// the document (where that array then reads as empty). What an element
// views lives until element() returns.
//
// With each element comes its shape: not 0 when the element is an object
// whose members have the same names as those of every other element handed
// on with that shape while this document is read (so that what is worked
// out from the names of one holds for all of them); 0 says nothing.
class Streaming {
 public:
  explicit constexpr Streaming(std::string_view member) : member_(member) {}
  std::string_view member() const { return member_; }
  // Each time the member begins: a later one replaces an earlier one, so
  // what was handed on before no longer counts.
  virtual void memberStarts() = 0;
  virtual void element(const Value& element, std::uint32_t shape) = 0;

 protected:
  ~Streaming() = default;

 private:
  std::string_view member_;
};

// Owns what reading one text makes; the text must outlive it.
class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Reads `text`; false when it is not one valid JSON value by the rules.
  // With `memory`, what reading takes is claimed from it (and given back
  // with the document or its next read, or once reading is done), so it
  // must outlive both; a refused claim throws std::bad_alloc.
  // With `streaming`, the elements it names are handed to it.
  bool read(std::string_view text, memory::MemoryClaim* memory = nullptr, Streaming* streaming = nullptr);
  // The same, free to write over `text`: a string with escapes may be
  // decoded in place, so that the document needs less memory of its own.
  // Afterwards the text holds nothing of use but what the values view.
  bool readInPlace(std::span<char> text, memory::MemoryClaim* memory = nullptr, Streaming* streaming = nullptr);
  const Value& root() const { return root_; }
  // At least the number of bytes Writer::value(root()) produces.
  std::size_t writtenSizeBound() const { return writtenSizeBound_; }

  struct Arena;  // the reader's storage (arena.h)

 private:
  bool readText(std::string_view text, memory::MemoryClaim* memory, bool inPlace, Streaming* streaming);

  std::unique_ptr<Arena> arena_;
  Value root_;
  std::size_t writtenSizeBound_ = 0;
};

}  // namespace vodbridge::json
