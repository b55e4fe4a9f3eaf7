// SPDX-License-Identifier: MIT
// The JSON reader: its grammar, value rules, member order and nesting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json/document.h"
#include "json/kernels.h"
#include "json/writer.h"

namespace {

using vodbridge::json::Document;
using vodbridge::json::KernelTestSeam;
using vodbridge::json::Member;
using vodbridge::json::Type;
using vodbridge::json::Value;
using vodbridge::json::Writer;

// The written form of `text` read as a document, or "<invalid>".
std::string roundTrip(const std::string& text) {
  Document document;
  if (!document.read(text)) return "<invalid>";
  std::string written = vodbridge::json::write(document.root());
  EXPECT_LE(written.size(), document.writtenSizeBound()) << text;
  return written;
}

// The names of an object's members sorted by `order`, space-separated.
std::string namesInDocumentOrder(const Value& object) {
  std::vector<Member> members(object.members().begin(), object.members().end());
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.order < b.order; });
  std::string names;
  for (const Member& m : members) names += (names.empty() ? "" : " ") + std::string(m.name);
  return names;
}

std::string nested(int levels, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += inner;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonReader, RejectsWhatTheGrammarForbids) {
  // clang-format off
  const std::vector<std::string> invalid = {
      "", " \t\r\n", "\xEF\xBB\xBF{}", "{} x", "{}{}", "{} \f", "\v{}",
      // literals and numbers
      "tru", "nul", "True", "NaN", "Infinity", "-Infinity", "+1", "01", "-01", "1.", ".5", "-", "1e",
      "1e+", "1.e5", "0x10", "1 2", "- 1",
      // strings
      "\"abc", "'a'", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\U0041\"", "\"a\tb\"", "\"a\nb\"",
      std::string("\"a\0b\"", 5), "\"\\\"",
      // containers
      "[", "]", "[1,]", "[,1]", "[1 2]", "{", "{\"a\"}", "{\"a\":}", "{\"a\" 1}", "{\"a\":1,}",
      "{,}", "{a:1}", "{1:1}", "{\"a\":1}}", "[1]]", "[}", "{]",
      // too large for a double, even when nothing would use it
      "1e400", "-1e400", "[1.8e308]", "{\"unused\":123456789e301}",
      std::string(400, '9'),
  };
  // clang-format on
  for (const std::string& text : invalid) {
    Document document;
    EXPECT_FALSE(document.read(text)) << "accepted: " << text;
  }
}

TEST(JsonReader, ReadsValuesByTheRules) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {" {\"a\" : [ 1 , true , false , null ] }\r\n", "{\"a\":[1,true,false,null]}"},
      {"null", "null"},
      {"\"top\"", "\"top\""},
      // too small for a double: a zero of the same sign
      {"[1e-400,-1e-400,-0,0.0e-999999999999]", "[0,-0,-0,0]"},
      {"[5e-324,2.4703282292062328e-324,1.7976931348623157e308]", "[5e-324,5e-324,1.7976931348623157e+308]"},
      // integers of any length: the nearest double
      {"[12345678901234567890123,9007199254740993,-0.0]", "[1.2345678901234568e+22,9007199254740992,-0]"},
      {std::string("[1") + std::string(300, '0') + "]", "[1e+300]"},
      // names sorted bytewise (unsigned), the later duplicate wins
      {"{\"b\":1,\"a\":2,\"b\":3,\"\xC3\xA9\":4,\"Z\":5,\"\":6,\"ab\":7}",
       "{\"\":6,\"Z\":5,\"a\":2,\"ab\":7,\"b\":3,\"\xC3\xA9\":4}"},
      {"{\"k\":{\"x\":1},\"k\":[2]}", "{\"k\":[2]}"},
      // escapes
      {"\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0041\\u00e9\\u4e2d\"",
       "\"\\\" \\\\ / \\b \\f \\n \\r \\t A\xC3\xA9\xE4\xB8\xAD\""},
      {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
      {"\"\\ud800\"", "\"\xEF\xBF\xBD\""},
      {"\"\\ud800\\u0041\"",
       "\"\xEF\xBF\xBD"
       "A\""},
      {"\"\\udc00\\ud800\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\"\\ud800\\ud800\\udc00\"", "\"\xEF\xBF\xBD\xF0\x90\x80\x80\""},
      {"\"\\ud800x\\udc00\"", "\"\xEF\xBF\xBDx\xEF\xBF\xBD\""},
      {"\"\\u0000\"", "\"\\u0000\""},
      // each invalid UTF-8 byte reads as one U+FFFD
      {"\"a\xFFz\"", "\"a\xEF\xBF\xBDz\""},
      {"\"\xE4\xB8\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\"\xC0\xAF\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\"\xED\xA0\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"{\"\x80\":\"\\n\x80\"}", "{\"\xEF\xBF\xBD\":\"\\n\xEF\xBF\xBD\"}"},
      {"\"\xF0\x9F\x98\x80\x7F\"", "\"\xF0\x9F\x98\x80\x7F\""},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip(c.text), c.written) << c.text;
}

// A fraction reads as the double nearest its value, as strtod finds it:
// short ones (read by a quicker road) and longer ones, at the edges of
// what the quicker road takes, and many generated ones.
TEST(JsonReader, FractionsReadAsTheNearestDouble) {
  std::vector<std::string> texts = {"0.1",
                                    "0.2",
                                    "0.3",
                                    "7.8",
                                    "-7.8",
                                    "2.50",
                                    "-0.0",
                                    "0.000001",
                                    "1.5",
                                    "9.999",
                                    "0.5",
                                    "12.0",
                                    "123456789012.345",
                                    "999999999999.999",
                                    "0.00000000000001",
                                    "0.000000000000001",
                                    "1.000000000000001",
                                    "4503599627370.497",
                                    "9007199254740.993",
                                    "1.7976931348623157",
                                    "0.1e1",
                                    "2.5e-3"};
  std::mt19937_64 random(17);
  for (int i = 0; i < 3000; ++i) {
    const int integerDigits = 1 + static_cast<int>(random() % 9);
    const int fractionDigits = 1 + static_cast<int>(random() % 9);
    std::string text = random() % 2 == 0 ? "-" : "";
    text += static_cast<char>('1' + random() % 9);
    for (int d = 1; d < integerDigits; ++d) text += static_cast<char>('0' + random() % 10);
    text += '.';
    for (int d = 0; d < fractionDigits; ++d) text += static_cast<char>('0' + random() % 10);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    Document document;
    ASSERT_TRUE(document.read(text)) << text;
    const double expected = std::strtod(text.c_str(), nullptr);
    const double read = document.root().number();
    EXPECT_EQ(std::memcmp(&expected, &read, sizeof read), 0) << text << " read as " << read;
  }
}

// Objects whose names come in the same sequence (the records of a list)
// share one sorting; each must still get its own values.
TEST(JsonReader, ObjectsOfOneShapeKeepTheirOwnValues) {
  const auto record = [](int base, const char* names) {
    std::string text = "{";
    for (int i = 0; names[i] != '\0'; ++i) {
      if (i > 0) text += ',';
      text += std::string("\"") + names[i] + "\":" + std::to_string(base + i);
    }
    return text + "}";
  };
  const std::string text = "[" + record(0, "ihgfedcbai") + "," + record(10, "ihgfedcbai") + "," +
                           record(20, "ihgfedcbaj") + "," + record(30, "ihgfedcbai") + "]";
  EXPECT_EQ(roundTrip(text),
            "[{\"a\":8,\"b\":7,\"c\":6,\"d\":5,\"e\":4,\"f\":3,\"g\":2,\"h\":1,\"i\":9},"
            "{\"a\":18,\"b\":17,\"c\":16,\"d\":15,\"e\":14,\"f\":13,\"g\":12,\"h\":11,\"i\":19},"
            "{\"a\":28,\"b\":27,\"c\":26,\"d\":25,\"e\":24,\"f\":23,\"g\":22,\"h\":21,\"i\":20,\"j\":29},"
            "{\"a\":38,\"b\":37,\"c\":36,\"d\":35,\"e\":34,\"f\":33,\"g\":32,\"h\":31,\"i\":39}]");
  Document document;
  ASSERT_TRUE(document.read(text));
  const auto& last = document.root().elements()[3];
  EXPECT_EQ(last.find("i")->number(), 39);
  EXPECT_EQ(namesInDocumentOrder(last), "i h g f e d c b a");
  EXPECT_EQ(namesInDocumentOrder(document.root().elements()[2]), "i h g f e d c b a j");
  // A record whose first names are the last shape's and whose later ones
  // are those of a larger object inside it has neither shape.
  const std::string mixed = "[" + record(0, "abcdefgh") + ",{\"a\":1,\"b\":" + record(10, "zyxwvuts") +
                            ",\"x\":2,\"w\":3,\"v\":4,\"u\":5,\"t\":6,\"s\":7}]";
  EXPECT_EQ(roundTrip(mixed),
            "[{\"a\":0,\"b\":1,\"c\":2,\"d\":3,\"e\":4,\"f\":5,\"g\":6,\"h\":7},{\"a\":1,\"b\":{\"s\":17,"
            "\"t\":16,\"u\":15,\"v\":14,\"w\":13,\"x\":12,\"y\":11,\"z\":10},\"s\":7,\"t\":6,\"u\":5,\"v\":4,"
            "\"w\":3,\"x\":2}]");
}

// What streaming hands on: each element's member names (sorted, as read)
// and the shape it came with.
class Collected final : public vodbridge::json::Streaming {
 public:
  struct Element {
    std::string names;  // empty for anything but an object
    std::uint32_t shape;
  };
  Collected() : Streaming("list") {}
  void memberStarts() override { elements.clear(); }
  void element(const Value& element, std::uint32_t shape) override {
    std::string names;
    if (element.type() == Type::kObject) {
      names = "{";
      for (const Member& m : element.members()) names += std::string(m.name) + ",";
    }
    elements.push_back({names, shape});
  }
  std::vector<Element> elements;
};

// Streamed elements handed on with one shape have one set of names, however
// the objects between them differ; elements that are not objects have none.
TEST(JsonReader, StreamedElementsOfOneShapeHaveTheSameNames) {
  const auto record = [](const char* names, const std::string& inner = "1") {
    std::string text = "{";
    for (int i = 0; names[i] != '\0'; ++i) {
      if (i > 0) text += ',';
      text += std::string("\"") + names[i] + "\":" + (names[i] == 'x' ? inner : std::to_string(i));
    }
    return text + "}";
  };
  const std::string r = record("abcdefgh");
  struct Case {
    const char* what;
    std::string list;
  };
  const std::vector<Case> cases = {
      {"one member set", r + "," + r + "," + r},
      {"a member more, then fewer", r + "," + record("abcdefghi") + "," + r + "," + record("abcdefg") + "," + r},
      {"the same names in another order", r + "," + record("hgfedcba") + "," + r},
      {"a repeated name", r + "," + record("abcdefgha") + "," + record("abcdefgah") + "," + r},
      {"a larger object inside a record", r + "," + record("abcxdefg", record("zyxwvuts")) + "," + r},
      {"a record of the inner object's names", record("abcxdefg", r) + "," + r + "," + record("abcxdefg", r)},
      {"names that are not as they stand",
       r + ",{\"\\u0061\":0,\"b\":1,\"c\":2,\"d\":3,\"e\":4,\"f\":5,\"g\":6,\"h\":7}," + r +
           ",{\"a\":0,\"b\":1,\"c\":2,\"d\":3,\"e\":4,\"f\":5,\"g\":6,\"\\u0069\":7}," + r},
      {"blanks around names", r + ",{ \"a\" :0, \"b\":1,\"c\" :2,\"d\":3,\"e\":4,\"f\":5,\"g\":6,\"h\":7 }," + r},
      {"other values and empty objects", r + ",{},5,\"x\",[" + r + "],null," + r},
      {"small objects", r + ",{\"a\":1},{\"b\":1}," + r + ",{\"a\":2}"},
  };
  for (const Case& c : cases) {
    const std::string text = "{\"list\":[" + c.list + "]}";
    for (const bool inPlace : {false, true}) {
      std::string copy = text;
      Document document;
      Collected collected;
      ASSERT_TRUE(inPlace ? document.readInPlace(copy, nullptr, &collected)
                          : document.read(text, nullptr, &collected))
          << c.what;
      const std::vector<Collected::Element>& all = collected.elements;
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].names.empty()) EXPECT_EQ(all[i].shape, 0u) << c.what << " #" << i;
        for (std::size_t j = 0; j < i; ++j) {
          if (all[i].shape != 0 && all[i].shape == all[j].shape) {
            EXPECT_EQ(all[i].names, all[j].names) << c.what << " #" << j << " #" << i << " in place " << inPlace;
          }
        }
      }
    }
  }
  // What the shapes are for: the records of one member set share one.
  Document document;
  Collected collected;
  ASSERT_TRUE(document.read("{\"list\":[" + cases[0].list + "]}", nullptr, &collected));
  ASSERT_EQ(collected.elements.size(), 3u);
  EXPECT_NE(collected.elements[0].shape, 0u);
  EXPECT_EQ(collected.elements[1].shape, collected.elements[0].shape);
  EXPECT_EQ(collected.elements[2].shape, collected.elements[0].shape);
}

TEST(JsonReader, AcceptsTenThousandLevelsAndNoMore) {
  const std::string arrays = nested(10000, "[", "", "]");
  EXPECT_TRUE(roundTrip(arrays) == arrays);
  EXPECT_TRUE(roundTrip(nested(10001, "[", "", "]")) == "<invalid>");
  const std::string objects = nested(9999, "{\"a\":", "{}", "}");
  EXPECT_TRUE(roundTrip(objects) == objects);
  EXPECT_TRUE(roundTrip(nested(10000, "{\"a\":", "{}", "}")) == "<invalid>");
  EXPECT_TRUE(roundTrip(nested(9999, "[", "{\"a\":[]}", "]")) == "<invalid>");
  // Far deeper than any stack would allow recursion to go.
  EXPECT_TRUE(roundTrip(std::string(5'000'000, '[')) == "<invalid>");
}

TEST(JsonReader, NegativeZeroAndUnderflowKeepTheirSign) {
  Document document;
  ASSERT_TRUE(document.read("[-1e-400,-0]"));
  for (const auto& v : document.root().elements()) {
    EXPECT_EQ(v.type(), Type::kNumber);
    EXPECT_TRUE(std::signbit(v.number()));
  }
}

// Sorted by name for lookup, the members still tell where each name first
// stood; a repeated name takes its last value but keeps its first place.
TEST(JsonReader, MembersRememberTheirFirstPlace) {
  struct Case {
    std::string text;
    std::string names;  // in document order
  };
  const std::vector<Case> cases = {
      {"{\"z\":1,\"a\":2,\"z\":3,\"m\":4}", "z a m"},
      {"{\"b\":1,\"b\":2,\"b\":3,\"a\":4}", "b a"},
      {"{\"a\":1,\"b\":2,\"c\":3}", "a b c"},
      {"{}", ""},
      // larger objects of one shape share the reader's sorting
      {"[{\"h\":0,\"g\":0,\"f\":0,\"e\":0,\"d\":0,\"c\":0,\"b\":0,\"a\":0,\"h\":1},"
       "{\"h\":0,\"g\":0,\"f\":0,\"e\":0,\"d\":0,\"c\":0,\"b\":0,\"a\":0,\"h\":2}]",
       "h g f e d c b a"},
  };
  for (const Case& c : cases) {
    Document document;
    ASSERT_TRUE(document.read(c.text)) << c.text;
    const Value& root = document.root();
    const Value& object = root.type() == Type::kArray ? root.elements().back() : root;
    EXPECT_EQ(namesInDocumentOrder(object), c.names) << c.text;
  }
  Document document;
  ASSERT_TRUE(document.read("{\"z\":1,\"a\":2,\"z\":3,\"m\":4}"));
  EXPECT_EQ(document.root().find("z")->number(), 3);
}

// Runs `check` with each kernel of wide string loops this processor runs,
// and with the 16-byte loops alone; the kernels it cannot run are named in
// the test's properties.
template <typename Check>
void forEachKernel(Check check) {
  using vodbridge::json::kernels::Kernel;
  std::string notRun;
  for (const auto& [kernel, name] : {std::pair{Kernel::kAvx512, "AVX-512"}, std::pair{Kernel::kAvx2, "AVX2"},
                                     std::pair{Kernel::kBlocks16, "16-byte"}}) {
    if (!KernelTestSeam::use(kernel)) {
      notRun += std::string(notRun.empty() ? "" : " ") + name;
      continue;
    }
    SCOPED_TRACE(std::string(name) + " loops");
    check();
  }
  KernelTestSeam::use(vodbridge::json::kernels::widest());
  if (!notRun.empty()) testing::Test::RecordProperty("kernels not run here", notRun);
}

void plainStringsAreThoseTheWriterCopies() {
  const std::vector<std::string> strings = {
      "",
      "plain text",
      "视频 € \\u00e9 \\/",
      "\\u002f \\/",
      "<",
      "a&b",
      ">",
      "\\\"",
      "\\\\",
      "\\n",
      "\\u0001",
      "\\u003c",
      "\\u2028",
      "\xE2\x80\xA9",
      "\xFF",
      "\\ud800",
      "0123456789abcdef0123456789abcdef<",
      "0123456789abcdef\\u0026",
      // long enough for whole 64-byte blocks
      std::string(10, 'a') + "<" + std::string(130, 'b'),
      std::string(140, 'c'),
      std::string(70, 'd') + "\xE2\x80\xA8",
      // decoded by the wide loops, a markup byte in the block after the
      // string's end
      "\\/" + std::string(40, 'e'),
      std::string(40, 'f') + "\\/" + std::string(80, 'f'),
  };
  for (const std::string& s : strings) {
    const std::string text = "[\"" + s + "\",\"<\",{\"" + s + "\":0}]";
    Document document;
    ASSERT_TRUE(document.read(text)) << s;
    const Value& string = document.root().elements()[0];
    const Member& member = document.root().elements()[2].members()[0];
    const bool unchanged = Writer::escapedSize(string.string()) == string.string().size();
    EXPECT_EQ(string.isPlainString(), unchanged) << s;
    EXPECT_EQ(member.plainName, unchanged) << s;
    EXPECT_LE(vodbridge::json::write(document.root()).size(), document.writtenSizeBound()) << s;
  }
}

// A string the reader calls plain is one the writer would copy unchanged, and
// every other one the writer changes; the size bound covers the escapes.
TEST(JsonReader, PlainStringsAreThoseTheWriterCopies) { forEachKernel(plainStringsAreThoseTheWriterCopies); }

void decodesRunsOfEscapesAtEveryOffset() {
  struct Piece {
    const char* text;
    const char* decoded;
  };
  const std::vector<std::vector<Piece>> pieceSets = {
      {{"\\/", "/"},
       {"\\/", "/"},
       {"x", "x"},
       {"\\\\/", "\\/"},
       {"\\\\", "\\"},
       {"<", "<"},
       {"\\n", "\n"},
       {"\xE8\xA7\x86", "\xE8\xA7\x86"},
       {"\\u002f", "/"},
       {"\\\"", "\""},
       {"abc", "abc"}},
      // escaped slashes and markup only: whether the string is plain
      // rests on the markup counted on the way
      {{"\\/", "/"},
       {"x", "x"},
       {"\\/", "/"},
       {"\xE8\xA7\x86", "\xE8\xA7\x86"},
       {"abcdefghijklmnopqrstu", "abcdefghijklmnopqrstu"},
       {"<", "<"},
       {"\\/", "/"},
       {">", ">"},
       {"&", "&"}},
  };
  for (const std::vector<Piece>& pieces : pieceSets) {
    for (std::size_t offset = 0; offset < 70; ++offset) {
      for (std::size_t step = 1; step <= pieces.size(); ++step) {
        std::string text(offset, 'a');
        std::string decoded(offset, 'a');
        for (std::size_t i = 0, k = offset; i < 72; ++i, k += step) {
          text += pieces[k % pieces.size()].text;
          decoded += pieces[k % pieces.size()].decoded;
        }
        Writer escaped;
        escaped.string(decoded);
        const std::string written = escaped.finish();
        // After the string: a little, an invalid byte, or enough for whole
        // blocks to reach past the string's end.
        for (const std::string& other :
             {std::string("\"ok\""), std::string("\"\xFF\""), "\"" + std::string(100, 'z') + "\""}) {
          const std::string json = "[\"" + text + "\"," + other + "]";
          Document document;
          ASSERT_TRUE(document.read(json)) << json;
          EXPECT_EQ(document.root().elements()[0].string(), decoded) << json;
          EXPECT_EQ(vodbridge::json::write(document.root().elements()[0]), written) << json;
          std::string writable = json;
          Document inPlace;
          ASSERT_TRUE(inPlace.readInPlace(writable)) << json;
          EXPECT_EQ(inPlace.root().elements()[0].string(), decoded) << json;
          EXPECT_EQ(vodbridge::json::write(inPlace.root().elements()[0]), written) << json;
        }
      }
    }
  }
}

// Long strings full of escaped slashes, as addresses are, with other
// escapes and bytes that need a look at every offset: each decodes to its
// bytes whether read into the reader's memory or in place, in valid text
// and in text with an invalid byte or more text after it, and is written back escaped
// as the writer escapes those bytes; with each kernel of wide loops this
// processor runs, and with the 16-byte loops alone.
TEST(JsonReader, DecodesRunsOfEscapesAtEveryOffset) { forEachKernel(decodesRunsOfEscapesAtEveryOffset); }

// A raw control byte anywhere in a long string makes the document invalid,
// and the bytes around the control range do not, whether the text is valid
// UTF-8 (checked once) or not, read into the reader's memory or in place,
// with escaped slashes before it or not; with each kernel.
TEST(JsonReader, ControlBytesStopLongStringsAtEveryOffset) {
  forEachKernel([] {
    const struct {
      char byte;
      bool valid;
    } cases[] = {{'\0', false}, {'\x1F', false}, {'\n', false}, {' ', true}, {'\x7F', true}};
    for (const auto& c : cases) {
      for (const std::string& before : {std::string(), std::string("\\/x\\/"), std::string(70, 'a')}) {
        for (std::size_t offset = 0; offset < 70; ++offset) {
          const std::string string = before + std::string(offset, 'b') + c.byte + std::string(80, 'c');
          for (const std::string& after : {std::string("\"ok\""), std::string("\"\xFF\"")}) {
            const std::string json = "[\"" + string + "\"," + after + "]";
            Document document;
            EXPECT_EQ(document.read(json), c.valid) << json;
            std::string writable = json;
            Document inPlace;
            EXPECT_EQ(inPlace.readInPlace(writable), c.valid) << json;
          }
        }
      }
    }
  });
}
}  // namespace
