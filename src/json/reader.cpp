// SPDX-License-Identifier: MIT
// The reader's structure: values, containers and their nesting, and objects
// sorted by name. Strings and numbers are read by strings.h and numbers.h.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "json/arena.h"
#include "json/document.h"
#include "json/numbers.h"
#include "json/strings.h"
#include "memory/big_block.h"
#include "memory/budget.h"
#include "memory/kept.h"
#include "text/utf8_valid.h"

namespace vodbridge::json {
namespace {

// Byte equality of two short texts (member names) without a library call.
bool sameBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  const auto load8 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  const auto load4 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (load8(x + i) != load8(y + i)) return false;
    }
    return i == n || load8(x + n - 8) == load8(y + n - 8);
  }
  if (n >= 4) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

}  // namespace

// The working vectors of a reader, kept by the thread for its next document.
struct PendingMembers;
struct OpenContainers;
struct ShapeNames;
struct ShapeIndexes;
struct ShapeOrder;

// kText: whether the text was found to be valid UTF-8 beforehand.
template <scan::Text kText>
class Reader {
 public:
  // The capacity of the kept vectors is claimed now, as the reader's own,
  // and given back with the reader. inPlace: strings may be decoded over the
  // text itself (which is the caller's to write).
  Reader(std::string_view text, Document::Arena& arena, memory::MemoryClaim* memory, bool inPlace,
         Streaming* streaming)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        arena_(arena),
        inPlace_(inPlace),
        streaming_(streaming),
        claimed_(memory) {
    claimKept(pending_);
    claimKept(frames_);
    claimKept(shape_.names);
    claimKept(shape_.source);
    claimKept(shape_.order);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The whole text as one value, or false.
  bool read(Value& root, std::size_t& growth);

 private:
  struct ShapeName;
  using Members = memory::BlockVector<Member>;
  struct Frame {
    // Built in place: a copy of a whole Frame just stored field by field
    // would stall on store forwarding.
    Frame(std::size_t first, bool object, std::uint32_t generation, bool streamed, const ShapeName* names,
          const ShapeName* namesEnd)
        : start(first),
          isObject(object),
          plainName(false),
          compactName(false),
          predicting(object),
          shape(generation),
          streams(streamed),
          expected(names),
          expectedEnd(namesEnd) {}
    std::size_t start;  // first pending entry of this container
    bool isObject;
    bool plainName;         // objects: of the member being read
    bool compactName;       // objects: the same (Member::compact)
    bool predicting;        // objects: names so far those of the shape...
    std::uint32_t shape;    // ... of this generation (Shape::generation)
    std::string_view name;  // objects: name of the member being read
    bool streams;           // arrays: its elements go to streaming_
    // Objects, while predicting: the shape's name expected next, and the
    // end of the shape's names.
    const ShapeName* expected;
    const ShapeName* expectedEnd;
  };

  void skipSpace() {
    // Compact text has none: one compare (every blank is below '!').
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return;
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }
  bool memberName(Frame& frame);
  bool predictName(Frame& frame);
  Value closeArray(std::size_t start);
  // predicted: every name was read as the last shape's (predictName).
  Value closeObject(std::size_t start, bool predicted);
  bool sameShape(Members::const_iterator first, std::size_t count) const;
  static void sortByName(Members::iterator first, Members::iterator last);

  // Room for `count` items in all (and for what the pages of a big array
  // hold beyond), the growth claimed first; a refused claim throws
  // std::bad_alloc. The only way these vectors grow.
  template <typename T>
  void makeRoom(memory::BlockVector<T>& items, std::size_t count) {
    memory::reserveClaimed(items, count, claimed_);
  }

  template <typename T>
  void claimKept(memory::BlockVector<T>& items) {
    // In flight it would cross the budget: start small.
    if (!claimed_.tryGrow(memory::heldBytes(items))) memory::BlockVector<T>().swap(items);
  }

  static Value make(Type type, std::size_t size, bool plain = false, bool verbatim = false) {
    Value v;
    v.tag_ = static_cast<std::uint64_t>(type) | (plain ? Value::kPlainBit : 0) |
             (verbatim ? Value::kVerbatimBit : 0) | (static_cast<std::uint64_t>(size) << 16);
    return v;
  }

  // Field by field, as read() stores members: the last ones stored are
  // still on their way to memory, and a whole copy would stall on store
  // forwarding.
  static void copyMember(Member& to, const Member& from, std::uint32_t order) {
    to.name = std::string_view(from.name.data(), from.name.size());
    to.value.number_ = from.value.number_;
    to.value.tag_ = from.value.tag_;
    to.order = order;
    to.plainName = from.plainName;
    to.compact = from.compact;
  }

  // An element handed on: what it took of the arena is reused.
  void handOn(const Value& element);

  const char* const begin_;
  const char* p_;
  const char* const end_;
  Document::Arena& arena_;
  const bool inPlace_;
  Streaming* const streaming_;
  bool streamNext_ = false;             // the root member being read is the streamed one
  Document::Arena::Mark streamMark_{};  // the arena before the streamed array's elements
  memory::ClaimShare claimed_;          // by the vectors below
  std::size_t growth_ = 0;              // bytes the writer may add over the text's own length
  std::uint32_t closedShape_ = 0;       // of the object closed last (Streaming)
  memory::Kept<Members, PendingMembers> keptPending_;
  memory::Kept<memory::BlockVector<Frame>, OpenContainers> keptFrames_;
  Members& pending_ = *keptPending_;
  memory::BlockVector<Frame>& frames_ = *keptFrames_;

  // The member names of the last larger object closed, and how they were
  // sorted and de-duplicated: for each kept member, the position of the
  // occurrence giving its value and of its first occurrence.
  static constexpr std::size_t kShapeMinimum = 8;
  struct ShapeName {
    ShapeName(std::string_view n, bool v) : name(n), verbatim(v) {
      // A name of up to 15 bytes with its closing quote, and which of the
      // 16 bytes those are, for the one compare of predictName.
      if (n.size() >= 16) return;
      char bytes[16] = {};
      std::memcpy(bytes, n.data(), n.size());
      bytes[n.size()] = '"';
      std::memcpy(quoted, bytes, 16);
      for (std::size_t i = 0; i <= n.size(); ++i) mask[i / 8] |= std::uint64_t{0xFF} << (8 * (i % 8));
    }
    std::string_view name;
    bool verbatim;  // as it stands in the text (StringText::verbatim)
    std::uint64_t quoted[2] = {};
    std::uint64_t mask[2] = {};  // none for a longer name
  };
  struct Shape {
    memory::Kept<memory::BlockVector<ShapeName>, ShapeNames> keptNames;
    memory::Kept<memory::BlockVector<std::uint32_t>, ShapeIndexes> keptSource;
    memory::Kept<memory::BlockVector<std::uint32_t>, ShapeOrder> keptOrder;
    memory::BlockVector<ShapeName>& names = *keptNames;
    memory::BlockVector<std::uint32_t>& source = *keptSource;
    memory::BlockVector<std::uint32_t>& order = *keptOrder;
    std::uint32_t generation = 0;  // counts the shapes remembered
    bool inArena = false;          // a name is decoded text in the arena
  } shape_;
};

template <scan::Text kText>
bool Reader<kText>::read(Value& root, std::size_t& growth) {
  Value value;
  skipSpace();
  for (;;) {
    // A value starts at p_.
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
      case '[': {
        if (frames_.size() == static_cast<std::size_t>(kMaxDepth)) return false;
        const bool isObject = *p_ == '{';
        ++p_;
        skipSpace();
        if (p_ != end_ && *p_ == (isObject ? '}' : ']')) {
          ++p_;
          value = make(isObject ? Type::kObject : Type::kArray, 0);
          break;
        }
        const bool streams = !isObject && streamNext_ && frames_.size() == 1;
        if (frames_.size() == frames_.capacity()) makeRoom(frames_, frames_.size() + 1);
        frames_.emplace_back(pending_.size(), isObject, shape_.generation, streams, shape_.names.data(),
                             shape_.names.data() + shape_.names.size());
        if (streams) streamMark_ = arena_.mark();
        if (isObject && !memberName(frames_.back())) return false;
        continue;
      }
      case '"': {
        ++p_;
        StringText text;
        if (!readString<kText>(p_, end_, arena_, text, growth_, inPlace_)) return false;
        value = make(Type::kString, text.bytes.size(), text.plain, text.verbatim);
        value.chars_ = text.bytes.data();
        break;
      }
      case 't':
        if (!literal("true")) return false;
        value = make(Type::kTrue, 4, false, true);
        break;
      case 'f':
        if (!literal("false")) return false;
        value = make(Type::kFalse, 5, false, true);
        break;
      case 'n':
        if (!literal("null")) return false;
        value = make(Type::kNull, 4, false, true);
        break;
      default: {
        const char* const start = p_;
        double number;
        bool asWritten;
        if (!readNumber(p_, end_, number, growth_, asWritten)) return false;
        const auto size = static_cast<std::size_t>(p_ - start);
        value = asWritten ? make(Type::kNumber, size, false, true) : make(Type::kNumber, 0);
        value.number_ = number;
        break;
      }
    }
    // A value is complete: hand it to its container, closing containers
    // for as long as the text says so.
    for (;;) {
      if (frames_.empty()) {
        skipSpace();
        if (p_ != end_) return false;
        root = value;
        growth = growth_;
        return true;
      }
      Frame& frame = frames_.back();
      if (frame.streams) {
        handOn(value);
      } else {
        const auto order = static_cast<std::uint32_t>(pending_.size() - frame.start);
        // Field by field: the value's halves were just stored separately, and
        // one 16-byte copy of them would stall on store forwarding.
        if (pending_.size() == pending_.capacity()) makeRoom(pending_, pending_.size() + 1);
        Member& member = pending_.emplace_back();
        member.name = std::string_view(frame.name.data(), frame.name.size());
        member.value.number_ = value.number_;
        member.value.tag_ = value.tag_;
        member.order = order;
        member.plainName = frame.plainName;
        member.compact = frame.compactName;
      }
      skipSpace();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == ',') {
        skipSpace();
        if (frame.isObject && !memberName(frame)) return false;
        break;
      }
      if (c != (frame.isObject ? '}' : ']')) return false;
      value = frame.isObject ? closeObject(frame.start, frame.predicting && frame.shape == shape_.generation)
                             : closeArray(frame.start);
      frames_.pop_back();
    }
  }
}

// At a member name: reads it and the colon, and skips to the value.
template <scan::Text kText>
bool Reader<kText>::memberName(Frame& frame) {
  if (p_ == end_ || *p_ != '"') return false;
  ++p_;
  bool verbatim = true;
  if (!frame.predicting || !predictName(frame)) {
    StringText name;
    if (!readString<kText>(p_, end_, arena_, name, growth_, inPlace_)) return false;
    frame.name = name.bytes;
    frame.plainName = name.plain;
    verbatim = name.verbatim;
  }
  // Every value starts with a byte above the space (blanks are below).
  frame.compactName = verbatim && end_ - p_ >= 2 && *p_ == ':' && static_cast<unsigned char>(p_[1]) > ' ';
  skipSpace();
  if (p_ == end_ || *p_ != ':') return false;
  ++p_;
  skipSpace();
  if (streaming_ != nullptr && frames_.size() == 1) {  // a member of the root object
    streamNext_ = frame.name == streaming_->member();
    if (streamNext_) streaming_->memberStarts();
  }
  return true;
}

template <scan::Text kText>
void Reader<kText>::handOn(const Value& element) {
  // An object with members is the one closed last.
  const bool closed = element.type() == Type::kObject && element.size() != 0;
  streaming_->element(element, closed ? closedShape_ : 0);
  arena_.backTo(streamMark_);
  if (shape_.inArena) {  // its names were in what is now reused
    shape_.names.clear();
    ++shape_.generation;
  }
}

// The records of a list mostly share one shape: a name that stands in the
// text as the last shape's name at this place did is read by one compare
// (into the frame's name, p_ after its closing quote; the name is
// verbatim). After one miss, or once a new shape is remembered, the object
// is read without guesses.
template <scan::Text kText>
bool Reader<kText>::predictName(Frame& frame) {
  frame.predicting = false;
  if (frame.shape != shape_.generation) return false;  // a larger object inside this one came between
  if (frame.expected == frame.expectedEnd || !frame.expected->verbatim) return false;
  const ShapeName& expected = *frame.expected;
  const std::size_t n = expected.name.size();
  if (end_ - p_ >= 16 && expected.mask[0] != 0) {
    std::uint64_t text[2];
    std::memcpy(text, p_, 16);
    if ((((text[0] ^ expected.quoted[0]) & expected.mask[0]) |
         ((text[1] ^ expected.quoted[1]) & expected.mask[1])) != 0) {
      return false;
    }
  } else if (static_cast<std::size_t>(end_ - p_) <= n || p_[n] != '"' || !sameBytes({p_, n}, expected.name)) {
    return false;
  }
  frame.name = std::string_view(p_, n);
  frame.plainName = true;
  p_ += n + 1;
  frame.predicting = true;
  ++frame.expected;
  return true;
}

template <scan::Text kText>
Value Reader<kText>::closeArray(std::size_t start) {
  const std::size_t count = pending_.size() - start;
  auto* elements = static_cast<Value*>(arena_.allocate(count * sizeof(Value)));
  for (std::size_t i = 0; i < count; ++i) {
    // Field by field, as the value was stored (see read).
    const Value& element = pending_[start + i].value;
    elements[i].number_ = element.number_;
    elements[i].tag_ = element.tag_;
  }
  pending_.resize(start);
  Value v = make(Type::kArray, count);
  v.elements_ = elements;
  return v;
}

template <scan::Text kText>
Value Reader<kText>::closeObject(std::size_t start, bool predicted) {
  const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(start);
  const auto last = pending_.end();
  const auto count = static_cast<std::size_t>(last - first);
  Member* members;
  std::size_t kept;
  if (count >= kShapeMinimum && (predicted ? count == shape_.names.size() : sameShape(first, count))) {
    // The records of a list mostly share one shape: reuse its order.
    kept = shape_.source.size();
    members = static_cast<Member*>(arena_.allocate(kept * sizeof(Member)));
    for (std::size_t k = 0; k < kept; ++k) copyMember(members[k], first[shape_.source[k]], shape_.order[k]);
  } else if (count == 1) {  // nothing to sort (nested wrappers, small records)
    kept = 1;
    members = static_cast<Member*>(arena_.allocate(sizeof(Member)));
    copyMember(members[0], *first, 0);
  } else {
    const bool remember = count >= kShapeMinimum;
    if (remember) {
      makeRoom(shape_.names, count);
      makeRoom(shape_.source, count);
      makeRoom(shape_.order, count);
      shape_.names.clear();
      shape_.inArena = false;
      for (auto it = first; it != last; ++it) {
        shape_.names.push_back({it->name, it->compact});
        shape_.inArena = shape_.inArena || it->name.data() < begin_ || it->name.data() > end_;
      }
      shape_.source.clear();
      shape_.order.clear();
      ++shape_.generation;
    }
    sortByName(first, last);
    // Equal names are now adjacent, in document order: the first occurrence
    // keeps its place in the order, the last one gives the value.
    auto out = first;
    for (auto it = first; it != last;) {
      auto runEnd = it + 1;
      while (runEnd != last && runEnd->name == it->name) ++runEnd;
      Member m;
      const Member& last = *(runEnd - 1);
      if (remember) {
        shape_.source.push_back(last.order);
        shape_.order.push_back(it->order);
      }
      copyMember(m, last, it->order);
      *out++ = m;
      it = runEnd;
    }
    kept = static_cast<std::size_t>(out - first);
    members = static_cast<Member*>(arena_.allocate(kept * sizeof(Member)));
    std::copy(first, out, members);
  }
  pending_.resize(start);
  // Either way, the names are those of the shape remembered last.
  closedShape_ = count >= kShapeMinimum ? shape_.generation : 0;
  Value v = make(Type::kObject, kept);
  v.members_ = members;
  return v;
}

template <scan::Text kText>
bool Reader<kText>::sameShape(Members::const_iterator first, std::size_t count) const {
  if (count != shape_.names.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!sameBytes(first[static_cast<std::ptrdiff_t>(i)].name, shape_.names[i].name)) return false;
  }
  return true;
}

// By name, then by document order (`order` still holds the position).
template <scan::Text kText>
void Reader<kText>::sortByName(Members::iterator first, Members::iterator last) {
  const auto byNameThenOrder = [](const Member& a, const Member& b) {
    const int c = a.name.compare(b.name);
    return c < 0 || (c == 0 && a.order < b.order);
  };
  if (last - first > 16) {
    std::sort(first, last, byNameThenOrder);
    return;
  }
  for (auto it = first + 1; it < last; ++it) {  // small objects: insertion sort
    Member m;
    copyMember(m, *it, it->order);
    auto hole = it;
    while (hole != first && byNameThenOrder(m, *(hole - 1))) {
      *hole = *(hole - 1);
      --hole;
    }
    *hole = m;
  }
}

namespace {

template <scan::Text kText>
bool readText(std::string_view text, Document::Arena& arena, memory::MemoryClaim* memory, bool inPlace,
              Streaming* streaming, Value& root, std::size_t& growth) {
  Reader<kText> reader(text, arena, memory, inPlace, streaming);
  return reader.read(root, growth);
}

}  // namespace

bool Document::read(std::string_view text, memory::MemoryClaim* memory, Streaming* streaming) {
  return readText(text, memory, false, streaming);
}

bool Document::readInPlace(std::span<char> text, memory::MemoryClaim* memory, Streaming* streaming) {
  return readText({text.data(), text.size()}, memory, true, streaming);
}

bool Document::readText(std::string_view text, memory::MemoryClaim* memory, bool inPlace, Streaming* streaming) {
  arena_.reset();  // its blocks go back first, for the new arena to take
  arena_ = std::make_unique<Arena>(text.size(), memory);
  root_ = Value();
  writtenSizeBound_ = 0;
  std::size_t growth = 0;
  // Valid text (nearly every document) is checked once, and its strings are
  // then scanned for the few bytes that matter only; only valid text is
  // decoded in place (U+FFFD for an invalid byte is longer than the byte).
  const bool read = text::isValidUtf8(text) ? vodbridge::json::readText<scan::Text::kChecked>(
                                                  text, *arena_, memory, inPlace, streaming, root_, growth)
                                            : vodbridge::json::readText<scan::Text::kUnchecked>(
                                                  text, *arena_, memory, false, streaming, root_, growth);
  if (!read) {
    root_ = Value();
    return false;
  }
  writtenSizeBound_ = text.size() + growth;
  return true;
}

}  // namespace vodbridge::json
