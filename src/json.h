#pragma once
// A strict JSON reader and a compact writer with this library's rules.
//
// Reading: exactly one RFC 8259 value with only space, tab, LF and CR around
// it; nesting up to kMaxDepth; numbers as doubles (too large is invalid, too
// small reads as a signed zero); invalid UTF-8 bytes and unpaired surrogate
// escapes read as U+FFFD; object members sorted by name (bytewise, unsigned),
// a later duplicate replacing the earlier value.
//
// Writing: compact; strings escape '"', '\\', control bytes, '<', '>', '&',
// U+2028, U+2029 and invalid UTF-8 (as \ufffd); numbers in their shortest
// round-trip form (plain below 1e21 and from 1e-6, exponent form outside).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vodbridge::json {

inline constexpr int kMaxDepth = 10000;

enum class Type : std::uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

struct Member;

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
  // The member named `name` of an object, or nullptr.
  const Value* find(std::string_view name) const;
  // A string the writer may copy as it is (nothing in it needs escaping).
  bool isPlainString() const { return (tag_ & kPlainBit) != 0; }

 private:
  friend class Reader;
  static constexpr std::uint64_t kPlainBit = 0x100;
  std::size_t size() const { return static_cast<std::size_t>(tag_ >> 16); }

  union {
    double number_ = 0;
    const char* chars_;
    const Value* elements_;
    const Member* members_;
  };
  std::uint64_t tag_ = 0;  // bits 0-7 type, bit 8 plain string, bits 16-63 size
};

struct Member {
  std::string_view name;
  Value value;
  std::uint32_t order;  // rank of the name's first occurrence in the document's object
  bool plainName;       // the writer may copy the name as it is
};

inline std::span<const Member> Value::members() const { return {members_, size()}; }

// Owns what reading one text makes; the text must outlive it.
class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Reads `text`; false when it is not one valid JSON value by the rules.
  bool read(std::string_view text);
  const Value& root() const { return root_; }
  // At least the number of bytes Writer::value(root()) produces.
  std::size_t writtenSizeBound() const { return writtenSizeBound_; }

  struct Arena;  // the reader's storage


 private:
  std::unique_ptr<Arena> arena_;
  Value root_;
  std::size_t writtenSizeBound_ = 0;
};

// Appends compact JSON text to an internal buffer.
class Writer {
 public:
  explicit Writer(std::size_t expectedSize = 0);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Makes room for `n` more bytes at once.
  void reserve(std::size_t n) { ensure(n); }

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
  void number(double value);
  void integer(long long value);
  void value(const Value& value);

  // The written text; the writer is empty afterwards.
  std::string finish();

  // The number of bytes stringPiece() writes for valid UTF-8 `text`.
  static std::size_t escapedSize(std::string_view text);

 private:
  void ensure(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
  }
  void grow(std::size_t n);
  void scalar(const Value& value);
  void memberName(std::string_view name);

  struct Frame {
    const Value* element;  // arrays
    const Member* member;  // objects
    const void* end;
    bool isObject;
    bool first;
  };
  std::string buffer_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::vector<Frame> frames_;
};

// The written text of `value`, on its own.
std::string write(const Value& value);

}  // namespace vodbridge::json
