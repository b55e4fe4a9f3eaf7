// SPDX-License-Identifier: MIT
// The JSON writer's exact output: string escaping, numbers, and objects
// written with added members.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json/document.h"
#include "json/writer.h"

namespace {

using vodbridge::json::AddedNames;
using vodbridge::json::Document;
using vodbridge::json::MergePlan;
using vodbridge::json::Writer;

TEST(JsonWriter, EscapesStringsByTheRules) {
  struct Case {
    std::string bytes;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"<b>", "\"\\u003cb\\u003e\""},
      {"a&b", "\"a\\u0026b\""},
      {"\"\\/", "\"\\\"\\\\/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x80\xAA", "\"\\u2028|\\u2029|\xE2\x80\xAA\""},
      {"视频 €", "\"视频 €\""},
      {"\xFF", "\"\\ufffd\""},
      // a character cut short: one replacement per byte
      {"ab\xE8\xA7", "\"ab\\ufffd\\ufffd\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"long text without anything to escape, long enough for whole blocks",
       "\"long text without anything to escape, long enough for whole blocks\""},
      {"0123456789abcdef0123456789<bcdef", "\"0123456789abcdef0123456789\\u003cbcdef\""},
  };
  for (const Case& c : cases) {
    Writer writer;
    writer.string(c.bytes);
    EXPECT_EQ(writer.finish(), c.written);
    EXPECT_EQ(Writer::escapedSize(c.bytes) + 2, c.written.size()) << c.written;
  }
}

// Text is copied in runs of every length, short ones without a library call.
TEST(JsonWriter, CopiesRunsOfEveryLength) {
  std::string all;
  for (int i = 0; i < 140; ++i) all += static_cast<char>('0' + i % 75);
  for (std::size_t n = 0; n <= all.size(); ++n) {
    const std::string run = all.substr(all.size() - n);
    Writer writer;
    writer.raw('[');
    writer.raw(run);
    writer.raw(']');
    EXPECT_EQ(writer.finish(), "[" + run + "]") << n;
  }
}

TEST(JsonWriter, WritesShortestNumbersInTheirLayout) {
  struct Case {
    double value;
    std::string written;
  };
  const std::vector<Case> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {100.0, "100"},
      {1.50, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {0.000000015, "1.5e-8"},
      {1e-10, "1e-10"},
      {-1.25e-7, "-1.25e-7"},
      {123456.789, "123456.789"},
      {9007199254740993.0, "9007199254740992"},
      {1.2345678901234567e19, "12345678901234567000"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {-1e21, "-1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {4.35, "4.35"},
  };
  for (const Case& c : cases) {
    Writer writer;
    writer.number(c.value);
    EXPECT_EQ(writer.finish(), c.written) << c.written;
  }
  Writer writer;
  writer.integer(1003);
  writer.raw(',');
  writer.integer(-7);
  EXPECT_EQ(writer.finish(), "1003,-7");
}

// A member whose text is its written form is copied as it stands; every
// other member is written from its value. Either way an object member comes
// out as the same value written as an array element, which is never copied.
TEST(JsonWriter, MembersCopiedAsTheyStandAreTheirWrittenForm) {
  // clang-format off
  std::vector<std::string> values = {
      "0", "-0", "7", "-12", "123456789012345", "1234567890123456", "9007199254740993", "0.5", "-0.25",
      "7.8", "7.80", "1.0", "0.000001", "0.0000012", "0.0000001", "123456789.012345", "1234567890.123456",
      "0.100000000000001", "1e2", "1E-7", "1.5e+300", "2.50e1", "true", "false", "null", "\"\"",
      "\"text\"", "\"a\\/b\"", "\"<b>\"", "\"\\u00e9\"", "\"\xE2\x80\xA8\"", "\"视频\"", "[]", "{}", "[1, 2]"};
  // clang-format on
  for (int digits = 1; digits <= 17; ++digits) {  // fractions of every length and place of the point
    for (int point = 0; point < digits; ++point) {
      std::string number;
      for (int i = 0; i < digits; ++i) {
        if (i == point && i != 0) number += '.';
        number += static_cast<char>('1' + (i * 7 + digits) % 9);
      }
      values.push_back(number);
      if (point == 0) {
        values.push_back("0.000" + number);
        values.push_back("-0.00000" + number);
      }
    }
  }
  for (const std::string& v : values) {
    for (const std::string name : {"\"k\":", "\"k\" : ", "\"\\u006b\":"}) {
      Document document;
      const std::string text = "[" + v + ",{" + name + v + "}]";
      ASSERT_TRUE(document.read(text)) << text;
      const std::string element = vodbridge::json::write(document.root().elements()[0]);
      EXPECT_EQ(vodbridge::json::write(document.root().elements()[1]), "{\"k\":" + element + "}") << text;
    }
  }
}

// Read strings and names written in pieces come out as written whole.
TEST(JsonWriter, PiecesOfReadTextAreEscapedUnlessPlain) {
  Document document;
  ASSERT_TRUE(document.read("{\"plain\":\"text\",\"<a>\":\"x&y\\u2028\\n\"}"));
  Writer writer;
  for (const auto& member : document.root().members()) {
    writer.namePiece(member);
    writer.raw('=');
    writer.stringPiece(member.value);
    writer.raw(';');
  }
  EXPECT_EQ(writer.finish(), "\\u003ca\\u003e=x\\u0026y\\u2028\\n;plain=text;");
}

constexpr std::string_view kAddedNameList[] = {"b", "d", "d2", "x"};
constexpr AddedNames kAdded{kAddedNameList};

// The added members stand in name order among the read ones, replace read
// members of the same names, and may come first, last or between.
TEST(JsonWriter, ObjectWithAddedMembersInNameOrder) {
  struct Case {
    std::string object;
    std::string written;
  };
  const std::string added = "\"b\":0,\"d\":1,\"d2\":2,\"x\":3";
  const std::vector<Case> cases = {
      {"{}", "{" + added + "}"},
      {"{\"a\":[1],\"c\":{\"k\":\"v\"},\"y\":null}",
       "{\"a\":[1],\"b\":0,\"c\":{\"k\":\"v\"},\"d\":1,\"d2\":2,\"x\":3,\"y\":null}"},
      {"{\"x\":\"old\",\"b\":\"old\",\"d1\":true}", "{\"b\":0,\"d\":1,\"d1\":true,\"d2\":2,\"x\":3}"},
      {"{\"\":0,\"A\":1}", "{\"\":0,\"A\":1," + added + "}"},
      {"{\"z\":0,\"\xC3\xA9\":1,\"<\":2}", "{\"\\u003c\":2," + added + ",\"z\":0,\"\xC3\xA9\":1}"},
      {"[1]", "{" + added + "}"},  // not an object: no members of its own
  };
  MergePlan plan(kAdded);  // fitted to each object anew: no shape is given
  for (const Case& c : cases) {
    Document document;
    ASSERT_TRUE(document.read(c.object)) << c.object;
    Writer writer;
    std::vector<std::size_t> asked;
    writer.objectWith(document.root(), plan, 0, [&](std::size_t i) {
      asked.push_back(i);
      writer.integer(static_cast<long long>(i));
    });
    EXPECT_EQ(writer.finish(), c.written) << c.object;
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3})) << c.object;
  }
}

}  // namespace

namespace {

// A plan worked out for one shape serves every object of it, each written
// with its own values; objects of other shapes, or of none, get theirs.
TEST(JsonWriter, APlanServesEachObjectOfItsShape) {
  struct Case {
    std::string object;
    std::uint32_t shape;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"{\"c\":1,\"x\":\"old\",\"a\":[2]}", 4, "{\"a\":[2],\"b\":0,\"c\":1,\"d\":1,\"d2\":2,\"x\":3}"},
      {"{\"a\":true,\"c\":{\"e\":5},\"x\":null}", 4,
       "{\"a\":true,\"b\":0,\"c\":{\"e\":5},\"d\":1,\"d2\":2,\"x\":3}"},
      {"{\"y\":1,\"e\":2,\"a\":3}", 0, "{\"a\":3,\"b\":0,\"d\":1,\"d2\":2,\"e\":2,\"x\":3,\"y\":1}"},
      {"{\"a\":\"<\",\"c\":2,\"x\":1}", 4, "{\"a\":\"\\u003c\",\"b\":0,\"c\":2,\"d\":1,\"d2\":2,\"x\":3}"},
      {"{\"d\":1,\"d3\":2,\"z\":3}", 5, "{\"b\":0,\"d\":1,\"d2\":2,\"d3\":2,\"x\":3,\"z\":3}"},
      {"{\"d\":7,\"d3\":8,\"z\":9}", 5, "{\"b\":0,\"d\":1,\"d2\":2,\"d3\":8,\"x\":3,\"z\":9}"},
      {"{\"a\":1,\"c\":2,\"x\":3}", 4, "{\"a\":1,\"b\":0,\"c\":2,\"d\":1,\"d2\":2,\"x\":3}"},
  };
  MergePlan plan(kAdded);
  for (const Case& c : cases) {
    Document document;
    ASSERT_TRUE(document.read(c.object)) << c.object;
    Writer writer;
    writer.objectWith(document.root(), plan, c.shape,
                      [&](std::size_t i) { writer.integer(static_cast<long long>(i)); });
    EXPECT_EQ(writer.finish(), c.written) << c.object;
  }
}

}  // namespace
