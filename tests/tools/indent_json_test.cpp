// SPDX-License-Identifier: MIT
#include "tools/indent_json.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Case {
  const char* name;
  const char* compact;
  const char* indented;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class IndentJson : public testing::TestWithParam<Case> {};

// Outside strings only whitespace is added; inside them, escapes of
// characters that need none show as the characters (as jq shows them) and
// the rest stay escapes, so the text is still JSON with the same strings.
TEST_P(IndentJson, LaysOutForReading) { EXPECT_EQ(cli::indentJson(GetParam().compact), GetParam().indented); }

INSTANTIATE_TEST_SUITE_P(
    Replies, IndentJson,
    testing::Values(
        Case{"ErrorReply", R"({"code":1003,"msg":"x"})", "{\n  \"code\": 1003,\n  \"msg\": \"x\"\n}"},
        Case{"NestedAndEmpty", R"({"a":{},"b":[],"c":[1,{"d":null}]})",
             "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}"},
        // Structural characters, escaped quotes and backslashes inside strings stay as they are.
        Case{"StructureInsideStrings", R"({"k,:{":"v\"],[\\","e":"\\"})",
             "{\n  \"k,:{\": \"v\\\"],[\\\\\",\n  \"e\": \"\\\\\"\n}"},
        Case{"Empty", "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Escapes, IndentJson,
    testing::Values(
        Case{"HtmlCharacters", R"(["片名 \u003cb\u003e \u0026 co"])", "[\n  \"片名 <b> & co\"\n]"},
        Case{"Address", R"({"url":"http://h/?ac=videolist\u0026t=13\u0026pg=1"})",
             "{\n  \"url\": \"http://h/?ac=videolist&t=13&pg=1\"\n}"},
        Case{"SolidusAndUpperHex", R"(["a\/b \u00E9 \u2028 \ufffd"])", "[\n  \"a/b é \u2028 \ufffd\"\n]"},
        Case{"SurrogatePair", R"(["\ud83c\udfac"])", "[\n  \"🎬\"\n]"},
        Case{"LoneSurrogatesStay", R"(["\ud800x\udc00\ud800\u0041"])", "[\n  \"\\ud800x\\udc00\\ud800A\"\n]"},
        Case{"QuotesBackslashesControlsStay", R"(["\u0022\u005c\u0000\u001f\u007f\n\t\""])",
             "[\n  \"\\u0022\\u005c\\u0000\\u001f\\u007f\\n\\t\\\"\"\n]"},
        Case{"CutShort", R"(["\u12)", "[\n  \"\\u12"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
