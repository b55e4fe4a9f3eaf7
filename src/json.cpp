#include "json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "json_scan.h"

namespace vodbridge::json {

// ---------------------------------------------------------------------------
// Arena: bump allocation in blocks, freed all at once with the document.

struct Document::Arena {
  // Blocks of half the text's size first, then of an eighth: a typical
  // document fits in about its own size, and the last block wastes little.
  explicit Arena(std::size_t textSize)
      : nextBlock(std::clamp<std::size_t>(textSize / 2, 4096, 64u << 20)),
        laterBlocks(std::clamp<std::size_t>(textSize / 8, 4096, 16u << 20)) {}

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
};

namespace {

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
  // Room for at least n bytes at out(); write there, then advance().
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

}  // namespace

Document::Document() = default;
Document::~Document() = default;

const Value* Value::find(std::string_view name) const {
  if (type() != Type::kObject) return nullptr;
  const std::span<const Member> all = members();
  auto it = std::lower_bound(all.begin(), all.end(), name,
                             [](const Member& m, std::string_view n) { return m.name < n; });
  return it != all.end() && it->name == name ? &it->value : nullptr;
}

// ---------------------------------------------------------------------------
// Reader

class Reader {
 public:
  Reader(std::string_view text, Document::Arena& arena)
      : p_(text.data()), end_(text.data() + text.size()), arena_(arena) {}

  // The whole text as one value, or false.
  bool read(Value& root, std::size_t& growth);

 private:
  struct Frame {
    std::size_t start;  // first pending entry of this container
    bool isObject;
    bool plainName;         // objects: of the member being read
    std::string_view name;  // objects: name of the member being read
  };

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }
  bool string(std::string_view& out, bool& plain);
  bool decodeRest(const char* start, std::string_view& out, bool& plain);
  bool escape(ArenaText& text, bool& plain);
  bool number(double& out);
  bool memberName(Frame& frame);
  Value closeArray(std::size_t start);
  Value closeObject(std::size_t start);
  bool sameShape(std::vector<Member>::const_iterator first, std::size_t count) const;
  static void sortByName(std::vector<Member>::iterator first, std::vector<Member>::iterator last);

  static Value make(Type type, std::size_t size, bool plain = false) {
    Value v;
    v.tag_ = static_cast<std::uint64_t>(type) | (plain ? Value::kPlainBit : 0) |
             (static_cast<std::uint64_t>(size) << 16);
    return v;
  }

  const char* p_;
  const char* const end_;
  Document::Arena& arena_;
  std::size_t growth_ = 0;  // bytes the writer may add over the text's own length
  std::vector<Member> pending_;
  std::vector<Frame> frames_;

  // The member names of the last larger object closed, and how they were
  // sorted and de-duplicated: for each kept member, the position of the
  // occurrence giving its value and of its first occurrence.
  static constexpr std::size_t kShapeMinimum = 8;
  struct Shape {
    std::vector<std::string_view> names;
    std::vector<std::uint32_t> source;
    std::vector<std::uint32_t> order;
  } shape_;
};

bool Reader::read(Value& root, std::size_t& growth) {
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
        frames_.push_back({pending_.size(), isObject, false, {}});
        if (isObject && !memberName(frames_.back())) return false;
        continue;
      }
      case '"': {
        ++p_;
        std::string_view text;
        bool plain;
        if (!string(text, plain)) return false;
        value = make(Type::kString, text.size(), plain);
        value.chars_ = text.data();
        break;
      }
      case 't':
        if (!literal("true")) return false;
        value = make(Type::kTrue, 0);
        break;
      case 'f':
        if (!literal("false")) return false;
        value = make(Type::kFalse, 0);
        break;
      case 'n':
        if (!literal("null")) return false;
        value = make(Type::kNull, 0);
        break;
      default: {
        double number;
        if (!this->number(number)) return false;
        value = make(Type::kNumber, 0);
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
      const auto order = static_cast<std::uint32_t>(pending_.size() - frame.start);
      // Field by field: the value's halves were just stored separately, and
      // one 16-byte copy of them would stall on store forwarding.
      Member& member = pending_.emplace_back();
      member.name = std::string_view(frame.name.data(), frame.name.size());
      member.value.number_ = value.number_;
      member.value.tag_ = value.tag_;
      member.order = order;
      member.plainName = frame.plainName;
      skipSpace();
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == ',') {
        skipSpace();
        if (frame.isObject && !memberName(frame)) return false;
        break;
      }
      if (c != (frame.isObject ? '}' : ']')) return false;
      value = frame.isObject ? closeObject(frame.start) : closeArray(frame.start);
      frames_.pop_back();
    }
  }
}

// At a member name: reads it and the colon, and skips to the value.
bool Reader::memberName(Frame& frame) {
  if (p_ == end_ || *p_ != '"') return false;
  ++p_;
  if (!string(frame.name, frame.plainName)) return false;
  skipSpace();
  if (p_ == end_ || *p_ != ':') return false;
  ++p_;
  skipSpace();
  return true;
}

Value Reader::closeArray(std::size_t start) {
  const std::size_t count = pending_.size() - start;
  auto* elements = static_cast<Value*>(arena_.allocate(count * sizeof(Value)));
  for (std::size_t i = 0; i < count; ++i) elements[i] = pending_[start + i].value;
  pending_.resize(start);
  Value v = make(Type::kArray, count);
  v.elements_ = elements;
  return v;
}

Value Reader::closeObject(std::size_t start) {
  const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(start);
  const auto last = pending_.end();
  const auto count = static_cast<std::size_t>(last - first);
  Member* members;
  std::size_t kept;
  if (count >= kShapeMinimum && sameShape(first, count)) {
    // The records of a list mostly share one shape: reuse its order.
    kept = shape_.source.size();
    members = static_cast<Member*>(arena_.allocate(kept * sizeof(Member)));
    for (std::size_t k = 0; k < kept; ++k) {
      members[k] = first[shape_.source[k]];
      members[k].order = shape_.order[k];
    }
  } else {
    const bool remember = count >= kShapeMinimum;
    if (remember) {
      shape_.names.clear();
      for (auto it = first; it != last; ++it) shape_.names.push_back(it->name);
      shape_.source.clear();
      shape_.order.clear();
    }
    sortByName(first, last);
    // Equal names are now adjacent, in document order: the first occurrence
    // keeps its place in the order, the last one gives the value.
    auto out = first;
    for (auto it = first; it != last;) {
      auto runEnd = it + 1;
      while (runEnd != last && runEnd->name == it->name) ++runEnd;
      Member m = *(runEnd - 1);
      if (remember) {
        shape_.source.push_back(m.order);
        shape_.order.push_back(it->order);
      }
      m.order = it->order;
      *out++ = m;
      it = runEnd;
    }
    kept = static_cast<std::size_t>(out - first);
    members = static_cast<Member*>(arena_.allocate(kept * sizeof(Member)));
    std::copy(first, out, members);
  }
  pending_.resize(start);
  Value v = make(Type::kObject, kept);
  v.members_ = members;
  return v;
}

bool Reader::sameShape(std::vector<Member>::const_iterator first, std::size_t count) const {
  if (count != shape_.names.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!scan::sameBytes(first[static_cast<std::ptrdiff_t>(i)].name, shape_.names[i])) return false;
  }
  return true;
}

// By name, then by document order (`order` still holds the position).
void Reader::sortByName(std::vector<Member>::iterator first, std::vector<Member>::iterator last) {
  const auto byNameThenOrder = [](const Member& a, const Member& b) {
    const int c = a.name.compare(b.name);
    return c < 0 || (c == 0 && a.order < b.order);
  };
  if (last - first > 16) {
    std::sort(first, last, byNameThenOrder);
    return;
  }
  for (auto it = first + 1; it < last; ++it) {  // small objects: insertion sort
    Member m = *it;
    auto hole = it;
    while (hole != first && byNameThenOrder(m, *(hole - 1))) {
      *hole = *(hole - 1);
      --hole;
    }
    *hole = m;
  }
}

// After an opening quote: the string up to its closing quote. Strings
// without escapes or invalid bytes stay views into the text.
bool Reader::string(std::string_view& out, bool& plain) {
  const char* const start = p_;
  std::size_t specials = 0;
  bool wide = false;  // holds U+2028 or U+2029
  for (;;) {
    p_ = scan::toStringStop(p_, end_, specials);
    if (p_ == end_) return false;
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out = {start, static_cast<std::size_t>(p_ - start)};
      ++p_;
      plain = specials == 0 && !wide;
      growth_ += 5 * specials;
      return true;
    }
    if (c >= 0x80) {
      // Runs of non-ASCII text (Chinese, mostly) are checked in one go.
      int length;
      do {
        length = scan::utf8Length(p_, end_);
        if (length == 0) break;
        if (length == 3 && scan::isLineOrParagraphSeparator(p_)) {
          wide = true;
          growth_ += 3;
        }
        p_ += length;
      } while (p_ != end_ && static_cast<unsigned char>(*p_) >= 0x80);
      if (length == 0) break;
      continue;
    }
    if (c != '\\') return false;  // a raw control byte
    break;
  }
  growth_ += 5 * specials;
  plain = specials == 0 && !wide;
  return decodeRest(start, out, plain);
}

// The slow road: a string with escapes or invalid bytes, decoded into the
// arena. p_ is at the first byte that needs decoding.
bool Reader::decodeRest(const char* start, std::string_view& out, bool& plain) {
  ArenaText text(arena_);
  text.append(start, static_cast<std::size_t>(p_ - start));
  for (;;) {
    std::size_t specials = 0;
    const std::size_t room = text.room(64);
    p_ = scan::copyToStringStop(p_, end_, text.out(), room, specials);
    if (specials != 0) {
      plain = false;
      growth_ += 5 * specials;
    }
    if (p_ == end_) return false;
    const auto c = static_cast<unsigned char>(*p_);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;  // out of room only
    if (c == '\\' && end_ - p_ >= 2 && p_[1] == '/') {  // "\/", common in addresses
      text.push('/');
      p_ += 2;
      continue;
    }
    if (c == '"') break;
    if (c >= 0x80) {
      const int length = scan::utf8Length(p_, end_);
      if (length == 0) {
        text.append("\xEF\xBF\xBD", 3);
        growth_ += 2;
        ++p_;
        continue;
      }
      if (length == 3 && scan::isLineOrParagraphSeparator(p_)) {
        plain = false;
        growth_ += 3;
      }
      text.append(p_, static_cast<std::size_t>(length));
      p_ += length;
      continue;
    }
    if (c != '\\') return false;
    ++p_;
    if (!escape(text, plain)) return false;
  }
  ++p_;
  out = text.finish();
  return true;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p (bounds already checked), or -1.
long hex4(const char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hexDigit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void appendUtf8(ArenaText& out, unsigned long cp) {
  if (cp < 0x80) {
    out.push(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push(static_cast<char>(0xC0 | (cp >> 6)));
    out.push(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push(static_cast<char>(0xE0 | (cp >> 12)));
    out.push(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push(static_cast<char>(0xF0 | (cp >> 18)));
    out.push(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool writtenEscaped(unsigned long cp) {
  return cp < 0x20 || cp == '"' || cp == '\\' || cp == '<' || cp == '>' || cp == '&' ||
         cp == 0x2028 || cp == 0x2029;
}

}  // namespace

// After a backslash: one escape, decoded.
bool Reader::escape(ArenaText& text, bool& plain) {
  if (p_ == end_) return false;
  const char c = *p_++;
  switch (c) {
    case '"': text.push('"'); plain = false; return true;
    case '\\': text.push('\\'); plain = false; return true;
    case '/': text.push('/'); return true;
    case 'b': text.push('\b'); plain = false; return true;
    case 'f': text.push('\f'); plain = false; return true;
    case 'n': text.push('\n'); plain = false; return true;
    case 'r': text.push('\r'); plain = false; return true;
    case 't': text.push('\t'); plain = false; return true;
    case 'u': break;
    default: return false;
  }
  if (end_ - p_ < 4) return false;
  long cp = hex4(p_);
  if (cp < 0) return false;
  p_ += 4;
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    // Only a high half followed at once by an escaped low half is a pair;
    // otherwise U+FFFD, and whatever follows is read on its own.
    long low = -1;
    if (cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') low = hex4(p_ + 2);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      p_ += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else {
      cp = 0xFFFD;
    }
  }
  if (writtenEscaped(static_cast<unsigned long>(cp))) plain = false;
  appendUtf8(text, static_cast<unsigned long>(cp));
  return true;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// For a well-formed number that does not fit a double: whether it is too
// large (rather than too small). Its leading non-zero digit's decimal place
// decides; the two cases lie hundreds of places apart.
bool tooLarge(const char* begin, const char* end) {
  const char* p = begin;
  if (*p == '-') ++p;
  long place = 0;  // decimal place of the first non-zero digit
  bool found = false;
  long integerDigits = 0;
  for (; p != end && isDigit(*p); ++p, ++integerDigits) {
    if (!found && *p != '0') {
      found = true;
      place = -integerDigits;  // fixed up below
    }
  }
  if (found) place += integerDigits - 1;
  if (p != end && *p == '.') {
    ++p;
    for (long i = 1; p != end && isDigit(*p); ++p, ++i) {
      if (!found && *p != '0') {
        found = true;
        place = -i;
      }
    }
  }
  long exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p != end && isDigit(*p); ++p) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return place + exponent >= 0;
}

}  // namespace

bool Reader::number(double& out) {
  const char* const begin = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return false;
  const char* digits = p_;
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ != end_ && isDigit(*p_)) ++p_;
  } else {
    return false;
  }
  const std::size_t integerDigits = static_cast<std::size_t>(p_ - digits);
  bool integral = true;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    while (p_ != end_ && isDigit(*p_)) ++p_;
    integral = false;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    while (p_ != end_ && isDigit(*p_)) ++p_;
    integral = false;
  }
  if (integral && integerDigits <= 15) {  // exact in a double
    std::uint64_t v = 0;
    for (const char* d = digits; d != p_; ++d) v = v * 10 + static_cast<std::uint64_t>(*d - '0');
    out = negative ? -static_cast<double>(v) : static_cast<double>(v);
    return true;
  }
  // A long integral token may round up to one more digit (9999999999999999
  // is 10000000000000000); a fraction or exponent may grow into up to 24
  // characters ("-1.2345678901234567e-308").
  const auto length = static_cast<std::size_t>(p_ - begin);
  if (integral) {
    growth_ += 1;
  } else if (length < 24) {
    growth_ += 24 - length;
  }
  const auto result = std::from_chars(begin, p_, out);
  if (result.ec == std::errc::result_out_of_range) {
    if (tooLarge(begin, p_)) return false;
    out = negative ? -0.0 : 0.0;
  } else if (result.ec != std::errc() || result.ptr != p_) {
    return false;
  }
  return true;
}

bool Document::read(std::string_view text) {
  arena_ = std::make_unique<Arena>(text.size());
  root_ = Value();
  writtenSizeBound_ = 0;
  Reader reader(text, *arena_);
  std::size_t growth = 0;
  if (!reader.read(root_, growth)) {
    root_ = Value();
    return false;
  }
  writtenSizeBound_ = text.size() + growth;
  return true;
}

// ---------------------------------------------------------------------------
// Writer

Writer::Writer(std::size_t expectedSize) {
  buffer_.resize(std::max<std::size_t>(expectedSize, 64));
  cur_ = buffer_.data();
  end_ = cur_ + buffer_.size();
}

void Writer::grow(std::size_t n) {
  const auto used = static_cast<std::size_t>(cur_ - buffer_.data());
  buffer_.resize(std::max(used + n, buffer_.size() * 2));
  cur_ = buffer_.data() + used;
  end_ = buffer_.data() + buffer_.size();
}

std::string Writer::finish() {
  buffer_.resize(static_cast<std::size_t>(cur_ - buffer_.data()));
  std::string result = std::move(buffer_);
  buffer_.clear();
  cur_ = end_ = buffer_.data();
  return result;
}

namespace {

// The written form of each ASCII byte that needs escaping (empty: none).
struct EscapeTable {
  char text[128][7] = {};
  EscapeTable() {
    static const char hex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) {
      text[c][0] = '\\';
      text[c][1] = 'u';
      text[c][2] = '0';
      text[c][3] = '0';
      text[c][4] = hex[c >> 4];
      text[c][5] = hex[c & 15];
    }
    const auto set = [&](int c, const char* s) { std::strcpy(text[c], s); };
    set('\b', "\\b");
    set('\f', "\\f");
    set('\n', "\\n");
    set('\r', "\\r");
    set('\t', "\\t");
    set('"', "\\\"");
    set('\\', "\\\\");
    set('<', "\\u003c");
    set('>', "\\u003e");
    set('&', "\\u0026");
  }
};
const EscapeTable kEscapes;

}  // namespace

void Writer::stringPiece(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end) {
    const char* stop = scan::toEscapeStop(p, end);
    raw(std::string_view(p, static_cast<std::size_t>(stop - p)));
    if (stop == end) return;
    const auto c = static_cast<unsigned char>(*stop);
    if (c < 0x80) {
      raw(kEscapes.text[c]);
      p = stop + 1;
      continue;
    }
    // A run of valid non-ASCII characters (Chinese text, mostly) goes out
    // in one copy; U+2028, U+2029 and invalid bytes end it.
    const char* run = stop;
    int length;
    while (run != end && static_cast<unsigned char>(*run) >= 0x80 &&
           (length = scan::utf8Length(run, end)) != 0 &&
           !(length == 3 && scan::isLineOrParagraphSeparator(run))) {
      run += length;
    }
    if (run != stop) {
      raw(std::string_view(stop, static_cast<std::size_t>(run - stop)));
      p = run;
      continue;
    }
    if (scan::utf8Length(stop, end) == 0) {
      raw("\\ufffd");
      p = stop + 1;
    } else {
      raw(static_cast<unsigned char>(stop[2]) == 0xA8 ? "\\u2028" : "\\u2029");
      p = stop + 3;
    }
  }
}

std::size_t Writer::escapedSize(std::string_view text) {
  std::size_t size = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* stop = scan::toEscapeStop(p, end);
    size += static_cast<std::size_t>(stop - p);
    if (stop == end) break;
    const auto c = static_cast<unsigned char>(*stop);
    if (c < 0x80) {
      size += std::strlen(kEscapes.text[c]);
      p = stop + 1;
      continue;
    }
    const int length = scan::utf8Length(stop, end);
    if (length == 0) {
      size += 6;
      p = stop + 1;
    } else {
      size += length == 3 && scan::isLineOrParagraphSeparator(stop) ? 6 : length;
      p = stop + length;
    }
  }
  return size;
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
  ensure(32);
  if (value == 0) {
    raw(std::signbit(value) ? std::string_view("-0") : std::string_view("0"));
    return;
  }
  const double magnitude = std::fabs(value);
  if (magnitude < 9007199254740992.0 && value == static_cast<double>(static_cast<long long>(value))) {
    cur_ = std::to_chars(cur_, end_, static_cast<long long>(value)).ptr;
    return;
  }
  // Shortest round-trip digits d.ddd and exponent, then laid out.
  char sci[40];
  const char* sciEnd = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    *cur_++ = '-';
    ++p;
  }
  char digits[20];
  int digitCount = 0;
  for (; p != sciEnd && *p != 'e'; ++p) {
    if (*p != '.') digits[digitCount++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), sciEnd, exponent);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    if (exponent >= 0) {
      const int integerDigits = exponent + 1;
      for (int i = 0; i < integerDigits; ++i) *cur_++ = i < digitCount ? digits[i] : '0';
      if (digitCount > integerDigits) {
        *cur_++ = '.';
        for (int i = integerDigits; i < digitCount; ++i) *cur_++ = digits[i];
      }
    } else {
      *cur_++ = '0';
      *cur_++ = '.';
      for (int i = -1; i > exponent; --i) *cur_++ = '0';
      for (int i = 0; i < digitCount; ++i) *cur_++ = digits[i];
    }
    return;
  }
  *cur_++ = digits[0];
  if (digitCount > 1) {
    *cur_++ = '.';
    for (int i = 1; i < digitCount; ++i) *cur_++ = digits[i];
  }
  *cur_++ = 'e';
  *cur_++ = exponent < 0 ? '-' : '+';
  cur_ = std::to_chars(cur_, end_, exponent < 0 ? -exponent : exponent).ptr;
}

void Writer::memberName(std::string_view name) {
  raw('"');
  stringPiece(name);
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
        if (!text.empty()) std::memcpy(cur_, text.data(), text.size());
        cur_ += text.size();
        *cur_++ = '"';
      } else {
        string(value.string());
      }
      return;
    case Type::kArray:
    case Type::kObject: return;
  }
}

// Iterative, so that deep documents cannot exhaust the caller's stack.
void Writer::value(const Value& root) {
  const std::size_t base = frames_.size();
  const auto open = [&](const Value& v) {
    if (v.type() == Type::kArray) {
      raw('[');
      const auto all = v.elements();
      frames_.push_back({all.data(), nullptr, all.data() + all.size(), false, true});
    } else if (v.type() == Type::kObject) {
      raw('{');
      const auto all = v.members();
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
      if (m.plainName) {
        raw('"');
        raw(m.name);
        raw("\":");
      } else {
        memberName(m.name);
      }
      open(m.value);  // may grow frames_: `frame` is not used after this
    } else {
      open(*frame.element++);
    }
  }
}

std::string write(const Value& value) {
  Writer writer;
  writer.value(value);
  return writer.finish();
}

}  // namespace vodbridge::json
