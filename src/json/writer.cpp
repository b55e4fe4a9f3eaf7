// SPDX-License-Identifier: MIT
// The writer: compact text of values, escaped strings, objects with added
// members.
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <new>

#include "json/numbers.h"
#include "json/scan.h"

namespace vodbridge::json {

Writer::Writer(std::size_t expectedSize, memory::MemoryClaim* memory) : memory_(memory), framesClaimed_(memory) {
  memory::Buffer& buffer = *buffer_;
  // A kept buffer the budget refuses is freed: the writer starts afresh.
  if (memory_ != nullptr) buffer.claimFrom(*memory_);
  const std::size_t size = std::max<std::size_t>(expectedSize, 64);
  if (buffer.capacity() < size) {
    buffer.reset();  // nothing in it to keep
    if (!buffer.reserve(size)) throw std::bad_alloc();
  }
  cur_ = buffer.data();
  end_ = cur_ + buffer.capacity();
}

Writer::Writer(memory::Buffer& target)
    : memory_(nullptr), target_(&target), buffer_(memory::Buffer()), framesClaimed_(target.claim()) {
  cur_ = target.data() + target.size();
  end_ = target.data() + target.capacity();
}

// The buffer gives its claim back as it is kept or freed.
Writer::~Writer() = default;

void Writer::grow(std::size_t n) {
  memory::Buffer& buffer = target_ != nullptr ? *target_ : *buffer_;
  const std::size_t used = size();
  buffer.setSize(used);
  if (target_ != nullptr) {
    // By half again: a target is sized to its text in advance, mostly.
    const std::size_t needed = used + n;
    const std::size_t grown = std::max(needed, buffer.capacity() + buffer.capacity() / 2);
    if (!buffer.reserve(grown) && !buffer.reserve(needed)) throw std::bad_alloc();
  } else if (!buffer.reserveMore(std::max<std::size_t>(n, 64))) {
    throw std::bad_alloc();
  }
  cur_ = buffer.data() + used;
  end_ = buffer.data() + buffer.capacity();
}

void Writer::moreFrames() { memory::reserveClaimed(frames_, frames_.size() + 1, framesClaimed_); }

std::string Writer::finish() {
  std::string result(begin(), size());
  cur_ = begin();
  return result;
}

Written Writer::release() {
  buffer_->setSize(size());
  Written written(std::move(buffer_));
  // Whatever is written next, in a buffer of its own, is claimed as well.
  if (memory_ != nullptr) buffer_->claimFrom(*memory_);
  cur_ = end_ = nullptr;
  return written;
}

namespace {

// The escaped form of the separator whose valid sequence starts at p.
std::string_view separatorEscape(const char* p) {
  return static_cast<unsigned char>(p[2]) == 0xA8 ? escaping::kLineSeparator : escaping::kParagraphSeparator;
}

}  // namespace

template <scan::Text kText>
void Writer::escapedPiece(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end) {
    const char* stop = scan::toEscapeStop<kText>(p, end);
    raw(std::string_view(p, static_cast<std::size_t>(stop - p)));
    if (stop == end) return;
    const auto c = static_cast<unsigned char>(*stop);
    if (c < 0x80) {
      raw(escaping::kAscii[c]);
      p = stop + 1;
      continue;
    }
    if constexpr (kText == scan::Text::kChecked) {
      // The separators' lead byte, at the start of a valid sequence.
      if (scan::isSeparator(stop, static_cast<int>(escaping::kSeparatorBytes))) {
        raw(separatorEscape(stop));
      } else {
        raw(std::string_view(stop, escaping::kSeparatorBytes));
      }
      p = stop + escaping::kSeparatorBytes;
      continue;
    }
    // A run of valid non-ASCII characters (Chinese text, mostly) goes out
    // in one copy; U+2028, U+2029 and invalid bytes end it.
    const char* run = stop;
    int length;
    while (run != end && static_cast<unsigned char>(*run) >= 0x80 && (length = scan::utf8Length(run, end)) != 0 &&
           !scan::isSeparator(run, length)) {
      run += length;
    }
    if (run != stop) {
      raw(std::string_view(stop, static_cast<std::size_t>(run - stop)));
      p = run;
      continue;
    }
    if (scan::utf8Length(stop, end) == 0) {
      raw(escaping::kInvalidByte);
      p = stop + 1;
    } else {
      raw(separatorEscape(stop));
      p = stop + escaping::kSeparatorBytes;
    }
  }
}

void Writer::stringPiece(std::string_view bytes) { escapedPiece<scan::Text::kUnchecked>(bytes); }

std::size_t Writer::escapedSize(std::string_view text) {
  std::size_t size = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* stop = scan::toEscapeStop<scan::Text::kUnchecked>(p, end);
    size += static_cast<std::size_t>(stop - p);
    if (stop == end) break;
    const auto c = static_cast<unsigned char>(*stop);
    if (c < 0x80) {
      size += escaping::kAscii[c].size();
      p = stop + 1;
      continue;
    }
    const int length = scan::utf8Length(stop, end);
    if (length == 0) {
      size += escaping::kInvalidByte.size();
      p = stop + 1;
    } else {
      size += scan::isSeparator(stop, length) ? separatorEscape(stop).size() : static_cast<std::size_t>(length);
      p = stop + length;
    }
  }
  return size;
}

// Read strings are valid UTF-8 (the reader's promise).
void Writer::stringPiece(const Value& string) {
  if (string.isPlainString()) {
    raw(string.string());
  } else {
    escapedPiece<scan::Text::kChecked>(string.string());
  }
}

void Writer::namePiece(const Member& member) {
  if (member.plainName) {
    raw(member.name);
  } else {
    escapedPiece<scan::Text::kChecked>(member.name);
  }
}

void Writer::string(std::string_view bytes) {
  raw('"');
  stringPiece(bytes);
  raw('"');
}

void Writer::integer(long long value) {
  ensure(24);
  cur_ = std::to_chars(cur_, end_, value).ptr;
}

void Writer::number(double value) {
  ensure(kMaxNumberText);
  cur_ = writeNumber(cur_, value);
}

void Writer::memberName(const Member& member) {
  if (member.compact) {  // `"name":` as it stands in the text
    const std::size_t n = member.name.size() + 3;
    ensure(n);
    copyBytes(cur_, member.name.data() - 1, n);
    cur_ += n;
    return;
  }
  if (member.plainName) {  // most names: one look at the room
    ensure(member.name.size() + 3);
    *cur_++ = '"';
    copyBytes(cur_, member.name.data(), member.name.size());
    cur_ += member.name.size();
    *cur_++ = '"';
    *cur_++ = ':';
    return;
  }
  raw('"');
  namePiece(member);
  raw("\":");
}

void Writer::scalar(const Value& value) {
  switch (value.type()) {
    case Type::kNull: raw("null"); return;
    case Type::kFalse: raw("false"); return;
    case Type::kTrue: raw("true"); return;
    case Type::kNumber: number(value.number()); return;
    case Type::kString:
      if (value.isPlainString()) {
        const std::string_view text = value.string();
        ensure(text.size() + 2);
        *cur_++ = '"';
        copyBytes(cur_, text.data(), text.size());
        cur_ += text.size();
        *cur_++ = '"';
      } else {
        raw('"');
        escapedPiece<scan::Text::kChecked>(value.string());
        raw('"');
      }
      return;
    case Type::kArray:
    case Type::kObject: return;
  }
}

// Iterative, so that deep documents cannot exhaust the caller's stack.
void Writer::value(const Value& root) {
  const std::size_t base = frames_.size();
  // Inlined at both of its calls: the compiler stops doing so by itself once
  // it holds a call for more room.
  const auto open = [&](const Value& v) __attribute__((always_inline)) {
    if (v.type() == Type::kArray) {
      raw('[');
      const auto all = v.elements();
      roomForFrame();
      frames_.push_back({all.data(), nullptr, all.data() + all.size(), false, true});
    } else if (v.type() == Type::kObject) {
      raw('{');
      const auto all = v.members();
      roomForFrame();
      frames_.push_back({nullptr, all.data(), all.data() + all.size(), true, true});
    } else {
      scalar(v);
    }
  };
  open(root);
  while (frames_.size() > base) {
    Frame& frame = frames_.back();
    const bool atEnd = frame.isObject ? frame.member == frame.end : frame.element == frame.end;
    if (atEnd) {
      raw(frame.isObject ? '}' : ']');
      frames_.pop_back();
      continue;
    }
    if (!frame.first) raw(',');
    frame.first = false;
    if (frame.isObject) {
      const Member& m = *frame.member++;
      if (const std::string_view text = m.asWritten(); !text.empty()) {
        raw(text);
        continue;
      }
      memberName(m);
      open(m.value);  // may grow frames_: `frame` is not used after this
    } else {
      open(*frame.element++);
    }
  }
}

MergePlan::MergePlan(const AddedNames& added) : names_(added.names()) {
  for (std::string_view name : names_) {
    written_.append(",\"").append(name).append("\":");
    insertions_.push_back({0, false, written_.size()});
  }
}

void MergePlan::fit(std::span<const Member> members, std::uint32_t shape) {
  if (shape != 0 && shape == shape_ && members.size() == members_) return;
  // Both lists are in name order: each added name goes before the first
  // read name not below it.
  auto from = members.begin();
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::string_view name = names_[i];
    from = std::lower_bound(from, members.end(), name,
                            [](const Member& m, std::string_view n) { return m.name < n; });
    insertions_[i].before = static_cast<std::size_t>(from - members.begin());
    insertions_[i].replaces = from != members.end() && from->name == name;
  }
  shape_ = shape;
  members_ = members.size();
}

// Inline: it runs for nearly every member of a record.
inline void Writer::nextMember(const Member& m) {
  const std::string_view text = m.asWritten();
  if (text.empty()) {
    nextMemberWritten(m);
    return;
  }
  // Copied as it stands.
  ensure(text.size() + 1);
  *cur_++ = ',';
  copyBytes(cur_, text.data(), text.size());
  cur_ += text.size();
}

void Writer::nextMemberWritten(const Member& m) {
  raw(',');
  memberName(m);
  value(m.value);
}

void Writer::objectWith(const Value& object, MergePlan& plan, std::uint32_t shape, void* write,
                        void (*writeAddedValue)(void* write, std::size_t i)) {
  const std::span<const Member> members =
      object.type() == Type::kObject ? object.members() : std::span<const Member>();
  plan.fit(members, shape);
  // Every member goes out after a comma; the first comma is then the brace.
  const std::size_t open = size();
  std::size_t next = 0;
  std::size_t writtenFrom = 0;
  for (std::size_t i = 0; i < plan.insertions_.size(); ++i) {
    const MergePlan::Insertion& added = plan.insertions_[i];
    for (; next < added.before; ++next) nextMember(members[next]);
    raw(std::string_view(plan.written_).substr(writtenFrom, added.written - writtenFrom));
    writtenFrom = added.written;
    writeAddedValue(write, i);
    if (added.replaces) ++next;
  }
  for (; next < members.size(); ++next) nextMember(members[next]);
  if (size() == open) {
    raw('{');
  } else {
    begin()[open] = '{';
  }
  raw('}');
}

std::string write(const Value& value) {
  Writer writer;
  writer.value(value);
  return writer.finish();
}

}  // namespace vodbridge::json
