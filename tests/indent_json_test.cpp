/*
 * Compares cli::indentJson with exact expected texts: two spaces a level, one space after a colon,
 * and empty objects and arrays kept on one line.
 */
#include "indent_json.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Case {
  const char* name;
  const char* compact;
  const char* indented;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails,
// instead of the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class IndentJson : public testing::TestWithParam<Case> {};

TEST_P(IndentJson, AddsOnlyWhitespaceOutsideStrings) {
  EXPECT_EQ(cli::indentJson(GetParam().compact), GetParam().indented);
}

// Each name becomes part of a test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Replies, IndentJson,
    testing::Values(
        Case{"ErrorReply", R"({"code":1003,"msg":"x"})", "{\n  \"code\": 1003,\n  \"msg\": \"x\"\n}"},
        Case{"NestedAndEmpty", R"({"a":{},"b":[],"c":[1,{"d":null}]})",
             "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}"},
        // Structural characters, escaped quotes and backslashes inside strings stay as they are.
        Case{"StructureInsideStrings", R"({"k,:{":"v\"],[\\","e":"\\"})",
             "{\n  \"k,:{\": \"v\\\"],[\\\\\",\n  \"e\": \"\\\\\"\n}"},
        Case{"EscapesAndUtf8", R"(["片名 \u003cb\u003e"])", "[\n  \"片名 \\u003cb\\u003e\"\n]"},
        Case{"Empty", "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
