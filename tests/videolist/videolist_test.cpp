// SPDX-License-Identifier: MIT
// The reply api_json makes of a fetched body: page object, flattened play
// sources, reading and writing rules, and the 1003 reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "videolist/videolist.h"

namespace {

// The same address twice, raw as handed to replyText and as it stands inside the JSON reply. A
// change to one needs the same change in the other.
const std::string kUrl = "http://h/p?ac=videolist&t=1&pg=2&h=&ids=&wd=";
const std::string kUrlText = "http://h/p?ac=videolist\\u0026t=1\\u0026pg=2\\u0026h=\\u0026ids=\\u0026wd=";

// Each figure is JSON text pasted in as it is, so a string needs its own quotes: "\"20\"" for the
// string, "20" for the number. A figure absent from the body is expected as null, which is why
// that is the default.
struct Page {
  std::string page = "null", pagecount = "null", pagesize = "null", recordcount = "null";
};

// data is the finished text of the records, joined by commas; empty text gives "data":[]. Replies
// are compared byte for byte, so the member order here is part of what is tested.
std::string success(const std::string& data, const Page& p = {}) {
  return "{\"code\":1,\"data\":[" + data + "],\"msg\":\"json\",\"page\":{\"page\":" + p.page +
         ",\"pagecount\":" + p.pagecount + ",\"pagesize\":" + p.pagesize + ",\"recordcount\":" + p.recordcount +
         ",\"url\":\"" + kUrlText + "\"}}";
}

// The preview must come already escaped for a JSON string, since it is pasted between the quotes
// of msg.
std::string invalid(const std::string& previewText) {
  return "{\"code\":1003,\"msg\":\"JSON格式错误, url: " + kUrlText + ", response: " + previewText + "\"}";
}

// Gives arrays inside one another, the innermost empty: nested(2) is [[]].
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct Case {
  const char* what;
  std::string body;
  std::string reply;
};

// A mismatch does not stop the loop, so one run reports each failing row, named by its what text.
void expectReplies(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(vodbridge::videolist::replyText(kUrl, c.body), c.reply) << c.what;
  }
}

TEST(VideolistReply, PageObjectAndRecords) {
  // Two orders meet in these rows. Members of an object are written sorted by name, while the
  // joined play fields follow the order of dl in the body: b, a, c gives "b$$$a$$$c" beside a dl
  // written a, b, c. Names and addresses have "$$$" between items, but note and server have it
  // after each item, so a single source gives "m3u8" and "no$$$". For the repeated source, b keeps
  // its first place but takes its last value, giving "3$$$2". The page size is read from limit; a
  // member called pagesize is ignored.
  expectReplies({
      {"page figures keep their types", "{\"page\":1,\"pagecount\":9,\"limit\":\"20\",\"total\":171,\"list\":[]}",
       success("", {"1", "9", "\"20\"", "171"})},
      {"page figures of any type; other members ignored",
       "{\"page\":{\"n\":1},\"pagecount\":[true],\"limit\":null,\"other\":1,\"pagesize\":5}",
       success("", {"{\"n\":1}", "[true]", "null", "null"})},
      {"two sources", "{\"list\":[{\"vod_id\":1,\"dl\":{\"a\":\"x\",\"b\":\"y\"}}]}",
       success("{\"dl\":{\"a\":\"x\",\"b\":\"y\"},\"vod_id\":1,\"vod_play_from\":\"a$$$b\","
               "\"vod_play_note\":\"$$$$$$\",\"vod_play_server\":\"no$$$no$$$\","
               "\"vod_play_url\":\"x$$$y\"}")},
      {"sources in document order, names and addresses alike",
       "{\"list\":[{\"dl\":{\"b\":\"y\",\"a\":\"x\",\"c\":\"z\"}}]}",
       success("{\"dl\":{\"a\":\"x\",\"b\":\"y\",\"c\":\"z\"},\"vod_play_from\":\"b$$$a$$$c\","
               "\"vod_play_note\":\"$$$$$$$$$\",\"vod_play_server\":\"no$$$no$$$no$$$\","
               "\"vod_play_url\":\"y$$$x$$$z\"}")},
      {"a repeated source stands first and takes its last value",
       "{\"list\":[{\"dl\":{\"b\":\"1\",\"a\":\"2\",\"b\":\"3\"}}]}",
       success("{\"dl\":{\"a\":\"2\",\"b\":\"3\"},\"vod_play_from\":\"b$$$a\","
               "\"vod_play_note\":\"$$$$$$\",\"vod_play_server\":\"no$$$no$$$\","
               "\"vod_play_url\":\"3$$$2\"}")},
      {"sources whose value is not a string are skipped",
       "{\"list\":[{\"dl\":{\"n\":5,\"a\":\"x\",\"o\":null,\"p\":{\"q\":\"r\"},\"b\":\"y\",\"t\":true}}]}",
       success("{\"dl\":{\"a\":\"x\",\"b\":\"y\",\"n\":5,\"o\":null,\"p\":{\"q\":\"r\"},\"t\":true},"
               "\"vod_play_from\":\"a$$$b\",\"vod_play_note\":\"$$$$$$\","
               "\"vod_play_server\":\"no$$$no$$$\",\"vod_play_url\":\"x$$$y\"}")},
      {"an empty dl gives four empty fields", "{\"list\":[{\"dl\":{}}]}",
       success("{\"dl\":{},\"vod_play_from\":\"\",\"vod_play_note\":\"\",\"vod_play_server\":\"\","
               "\"vod_play_url\":\"\"}")},
      {"fields of the same names are replaced, others kept in name order",
       "{\"list\":[{\"z\":0,\"vod_play_url\":\"old\",\"vod_play_level\":2,\"vod_pic\":\"p\","
       "\"vod_play_from\":\"old\",\"dl\":{\"m3u8\":\"e1$http://v/1.m3u8#e2$http://v/2.m3u8\"}}]}",
       success("{\"dl\":{\"m3u8\":\"e1$http://v/1.m3u8#e2$http://v/2.m3u8\"},\"vod_pic\":\"p\","
               "\"vod_play_from\":\"m3u8\",\"vod_play_level\":2,\"vod_play_note\":\"$$$\","
               "\"vod_play_server\":\"no$$$\",\"vod_play_url\":\"e1$http://v/1.m3u8#e2$http://v/2.m3u8\","
               "\"z\":0}")},
      {"source names and addresses are escaped in the joined fields",
       "{\"list\":[{\"dl\":{\"<a>\":\"x&y\",\"\\u2028\":\"\\\"q\\\"\"}}]}",
       success("{\"dl\":{\"\\u003ca\\u003e\":\"x\\u0026y\",\"\\u2028\":\"\\\"q\\\"\"},"
               "\"vod_play_from\":\"\\u003ca\\u003e$$$\\u2028\",\"vod_play_note\":\"$$$$$$\","
               "\"vod_play_server\":\"no$$$no$$$\",\"vod_play_url\":\"x\\u0026y$$$\\\"q\\\"\"}")},
      {"non-objects in list are dropped; records without a dl object are unchanged",
       "{\"list\":[5,{\"b\":1,\"a\":2},\"x\",null,{\"dl\":\"str\"},[1],{\"dl\":[\"a\"]},true]}",
       success("{\"a\":2,\"b\":1},{\"dl\":\"str\"},{\"dl\":[\"a\"]}")},
      {"no list", "{\"page\":3}", success("", {"3"})},
      {"list an object", "{\"list\":{\"dl\":{}}}", success("")},
      {"list a string", "{\"list\":\"[]\"}", success("")},
      {"a null document", " null ", success("")},
  });
}

// The fields made of one item for each source hold as many as there are,
// past any number a run of them is written in.
TEST(VideolistReply, ManySources) {
  for (const int sources : {8, 9, 17, 40}) {
    std::string dl;
    std::string names;
    std::string addresses;
    std::string notes;
    std::string servers;
    for (int i = 0; i < sources; ++i) {
      // Starting at 100 keeps the names three digits long, so sorted order equals document order
      // and dl can serve as both input and expected text. With s8 and s10 the reply would put s10
      // first.
      const std::string name = "s" + std::to_string(100 + i);
      dl += (i == 0 ? "" : ",") + ("\"" + name + "\":\"u" + std::to_string(i) + "\"");
      names += (i == 0 ? "" : "$$$") + name;
      addresses += (i == 0 ? "" : "$$$") + ("u" + std::to_string(i));
      // Added without the check for the first item, because these two fields end in the separator:
      // eight sources give eight "$$$" here but seven between the names.
      notes += "$$$";
      servers += "no$$$";
    }
    EXPECT_EQ(vodbridge::videolist::replyText(kUrl, "{\"list\":[{\"dl\":{" + dl + "}}]}"),
              success("{\"dl\":{" + dl + "},\"vod_play_from\":\"" + names + "\",\"vod_play_note\":\"" + notes +
                      "\",\"vod_play_server\":\"" + servers + "\",\"vod_play_url\":\"" + addresses + "\"}"))
        << sources;
  }
}

// Records are written as they are read: the document as a whole still
// decides, a later list replacing an earlier one wherever the page figures
// stand, and a body that turns out invalid after its records is the 1003
// reply alone.
TEST(VideolistReply, RecordsWrittenAsReadFollowTheWholeDocument) {
  const auto withQuotesEscaped = [](std::string text) {
    // The insertion moves the quote to at + 1, so the search goes on at at + 2. Starting any
    // earlier would find the same quote again and never end.
    for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 2))
      text.insert(at, 1, '\\');
    return text;
  };
  const std::string record = "{\"vod_id\":1,\"dl\":{\"a\":\"x\"}}";
  // The expected form of the record above: dl sorts before vod_id, and the four play fields are
  // added.
  const std::string reshaped =
      "{\"dl\":{\"a\":\"x\"},\"vod_id\":1,\"vod_play_from\":\"a\",\"vod_play_note\":\"$$$\","
      "\"vod_play_server\":\"no$$$\",\"vod_play_url\":\"x\"}";
  // The misspelt literal at the very end makes the body invalid only after two complete records.
  // The text is 83 bytes long, within the 150 of the preview, so the expected message holds it
  // whole.
  const std::string afterRecords = "{\"list\":[" + record + "," + record + "],\"page\":1,\"x\":tru}";
  // Only a list directly in the document counts, and the last one decides, even when it is no
  // array. The list inside page is copied as a plain value: its record has its names sorted but
  // gains no play fields. No part of the records may show in the reply for the invalid body.
  expectReplies({
      {"page figures after the list", "{\"list\":[" + record + ",5],\"page\":2,\"total\":7}",
       success(reshaped, {"2", "null", "null", "7"})},
      {"a later list replaces an earlier one",
       "{\"list\":[" + record + "," + record + "],\"page\":1,\"list\":[{\"z\":1}]}", success("{\"z\":1}", {"1"})},
      {"a later list that is no array leaves none", "{\"list\":[" + record + "],\"list\":5}", success("")},
      {"a list inside a member is no list of the document", "{\"page\":{\"list\":[" + record + "]},\"list\":[]}",
       success("", {"{\"list\":[{\"dl\":{\"a\":\"x\"},\"vod_id\":1}]}"})},
      {"invalid after its records", afterRecords, invalid(withQuotesEscaped(afterRecords))},
  });
}

// Each record of a page is reshaped as it would be on its own, however the
// records between those of one member set differ from them.
TEST(VideolistReply, EachRecordAsIfItStoodAlone) {
  // Eight members in an order that is not sorted, with escaped slashes and markup, so that the
  // usual record needs reordering, decoding and escaping all at once.
  const std::string members =
      "\"vod_id\":1,\"type_id\":2,\"vod_name\":\"山海\",\"vod_pic\":\"https:\\/\\/i\\/1.jpg\",\"vod_remarks\":\"<b>\","
      "\"vod_year\":\"2024\",\"vod_score\":7.5,\"vod_time\":\"t\"";
  const std::string dl = "\"dl\":{\"m3u8\":\"e1$https:\\/\\/v\\/1.m3u8\",\"mp4\":\"e1$x.mp4\"}";
  const std::string usual = "{" + members + "," + dl + "}";
  struct Record {
    const char* what;
    std::string text;
    // Empty by default, so a row without a following record leaves it out and the loop below skips
    // it.
    std::string then = {};  // a record after it
  };
  const std::vector<Record> others = {
      {"other values",
       "{\"vod_id\":2,\"type_id\":3,\"vod_name\":\"x\",\"vod_pic\":\"p\",\"vod_remarks\":\"r\","
       "\"vod_year\":\"1999\",\"vod_score\":1,\"vod_time\":\"u\",\"dl\":{\"a\":\"z\"}}"},
      {"a member more", "{" + members + ",\"vod_area\":\"x\"," + dl + "}"},
      {"a member fewer",
       "{\"vod_id\":1,\"type_id\":2,\"vod_name\":\"n\",\"vod_pic\":\"p\",\"vod_remarks\":\"r\","
       "\"vod_year\":\"2024\",\"vod_score\":7.5," +
           dl + "}"},
      {"no dl", "{" + members + ",\"vod_area\":\"x\"}"},
      {"a dl that is no object", "{" + members + ",\"dl\":[\"a\"]}"},
      {"dl first", "{" + dl + "," + members + "}"},
      {"a repeated name", "{" + members + ",\"vod_id\":9," + dl + "}"},
      {"play fields of its own", "{" + members + ",\"vod_play_url\":\"old\",\"vod_play_from\":1," + dl + "}"},
      {"a name decoded", "{\"vod\\u005fid\":1" + members.substr(members.find(',')) + "," + dl + "}"},
      {"blanks between members", "{ \"vod_id\" : 1 ," + members.substr(members.find(',') + 1) + " , " + dl + " }"},
      {"a member before dl", "{\"area\":\"x\"," + members + "," + dl + "}"},
      {"an object where dl stands in others", "{\"cast\":{\"a\":\"b\"}," + members + "}"},
      {"a few members", "{\"vod_id\":1," + dl + "}"},
      {"few members, then others", "{\"vod_id\":1," + dl + "}", "{\"a\":{\"b\":\"c\"},\"e\":1}"},
      {"no object", "[" + usual + "]"},
  };
  // Takes the text between the brackets of data, so an empty list gives an empty string. The end
  // is searched from the back, because a record could hold the same characters. A reply of another
  // shape comes back whole in angle brackets, so that it fails the comparison and shows in the
  // message.
  const auto dataOf = [](const std::string& reply) {
    const std::string start = "{\"code\":1,\"data\":[";
    const std::size_t end = reply.rfind("],\"msg\":\"json\"");
    return reply.compare(0, start.size(), start) == 0 && end != std::string::npos
               ? reply.substr(start.size(), end - start.size())
               : "<" + reply + ">";
  };
  // The reply for a list of just this record is the reference for the same record among others.
  const auto alone = [&](const std::string& record) {
    return dataOf(vodbridge::videolist::replyText(kUrl, "{\"list\":[" + record + "]}"));
  };
  // Pins the reference itself to literal text. The loop below only compares replies with each
  // other, and would pass if a record came out equally wrong alone and in company.
  EXPECT_EQ(alone(usual),
            "{\"dl\":{\"m3u8\":\"e1$https://v/1.m3u8\",\"mp4\":\"e1$x.mp4\"},\"type_id\":2,\"vod_id\":1,"
            "\"vod_name\":\"山海\",\"vod_pic\":\"https://i/1.jpg\",\"vod_play_from\":\"m3u8$$$mp4\","
            "\"vod_play_note\":\"$$$$$$\",\"vod_play_server\":\"no$$$no$$$\","
            "\"vod_play_url\":\"e1$https://v/1.m3u8$$$e1$x.mp4\",\"vod_remarks\":\"\\u003cb\\u003e\","
            "\"vod_score\":7.5,\"vod_time\":\"t\",\"vod_year\":\"2024\"}");
  // No other object stands for a dl.
  EXPECT_EQ(alone("{\"a\":{\"b\":\"c\"},\"e\":1}"), "{\"a\":{\"b\":\"c\"},\"e\":1}");
  for (const Record& other : others) {
    // Two usual records come first, then the odd one, its follower if any, and a usual one, twice
    // over. The odd record is thus met after usual ones, and usual ones after it: six records in
    // all, or eight with a follower.
    std::string list = usual + "," + usual;
    std::string data = alone(usual) + "," + alone(usual);
    for (int i = 0; i < 2; ++i) {
      for (const std::string& record : {other.text, other.then, usual}) {
        // An empty text would put two commas in a row and make the whole body invalid.
        if (record.empty()) continue;
        list += "," + record;
        const std::string recordData = alone(record);
        // A record that is dropped has empty data and must not leave a comma behind.
        if (!recordData.empty()) data += "," + recordData;
      }
    }
    const std::string body = "{\"list\":[" + list + "]}";
    EXPECT_EQ(dataOf(vodbridge::videolist::replyText(kUrl, body)), data) << other.what;
    // Works on a string of its own, not const, and must give the same data as replyText. The text
    // is copied into a std::string within the same expression, while the temporary reply still
    // exists.
    std::string inPlace = body;
    EXPECT_EQ(dataOf(std::string(vodbridge::videolist::replyInPlace(kUrl, inPlace).text())), data) << other.what;
  }
}

TEST(VideolistReply, ReadingRules) {
  const std::string deepest = "{\"page\":" + nested(9999) + "}";  // 10000 levels with the document
  // The nesting limit counts the document itself, so 9999 arrays inside it pass and 10000 do not.
  // In that preview {"page": takes 8 of the 150 bytes, leaving 142 brackets. A number too large
  // for a double spoils the body even in an unused member, whereas one too small becomes 0 and
  // keeps its sign. Invalid bytes and lone surrogates become U+FFFD, and the escape after such a
  // surrogate is still read by itself. That literal is split before the A because \xBD would
  // otherwise take it as a further hex digit.
  expectReplies({
      {"empty", "", invalid("")},
      {"blank", " \t\r\n", invalid(" \\t\\r\\n")},
      {"byte-order mark", "\xEF\xBB\xBF{}", invalid("\xEF\xBB\xBF{}")},
      {"trailing data", "{} {}", invalid("{} {}")},
      {"top-level array", "[]", invalid("[]")},
      {"top-level string", "\"x\"", invalid("\\\"x\\\"")},
      {"top-level number", "1", invalid("1")},
      {"top-level true", "true", invalid("true")},
      {"too large a number in an unused member", "{\"x\":1e400}", invalid("{\\\"x\\\":1e400}")},
      {"10001 levels", "{\"page\":" + nested(10000) + "}", invalid("{\\\"page\\\":" + std::string(150 - 8, '['))},
      {"10000 levels", deepest, success("", {nested(9999)})},
      {"too small a number", "{\"page\":1e-400,\"total\":-1e-400}", success("", {"0", "null", "null", "-0"})},
      {"a duplicate name", "{\"page\":1,\"page\":2}", success("", {"2"})},
      {"an invalid byte", "{\"page\":\"a\xFF\"}", success("", {"\"a\xEF\xBF\xBD\""})},
      {"a lone surrogate", "{\"page\":\"\\ud800\"}", success("", {"\"\xEF\xBF\xBD\""})},
      {"a lone surrogate before an escape", "{\"page\":\"\\ud800\\u0041\"}",
       success("", {"\"\xEF\xBF\xBD"
                    "A\""})},
  });
}

TEST(VideolistReply, WritingRules) {
  // Numbers are written anew, not copied: 100.0 loses its fraction, 1.50 its last zero, and very
  // small or large ones get an exponent, with a plus sign in 1e+21. The line separator is escaped
  // whether it came as raw bytes or as an escape. Sorting reaches objects inside arrays, but the
  // array items keep their places.
  expectReplies({
      {"markup", "{\"page\":\"<b>\"}", success("", {"\"\\u003cb\\u003e\""})},
      {"numbers", "{\"page\":0.0000001,\"pagecount\":1e21,\"limit\":100.0,\"total\":1.50}",
       success("", {"1e-7", "1e+21", "100", "1.5"})},
      {"separators and control bytes", "{\"page\":\"\xE2\x80\xA8\\u2029\\u0001\\u001f\\t\"}",
       success("", {"\"\\u2028\\u2029\\u0001\\u001f\\t\""})},
      {"names sorted at every depth", "{\"list\":[{\"b\":{\"y\":1,\"x\":[{\"d\":1,\"c\":2}]},\"a\":0}]}",
       success("{\"a\":0,\"b\":{\"x\":[{\"c\":2,\"d\":1}],\"y\":1}}")},
  });
}

TEST(VideolistReply, InvalidBodyPreview) {
  const std::string html40 = "<html><body>503 Try later!</body></html>";
  // Confirms that the page is well below the 150-byte cut, so the first row really tests a body
  // shown whole.
  ASSERT_EQ(html40.size(), 40u);
  const std::string long200 = std::string(200, 'x');
  // One byte for "<" and 148 for the letters leave room for a single byte of the three-byte
  // character.
  const std::string cutAfterOneByte = "<" + std::string(148, 'a') + "视频";  // 视 starts at byte 149
  // One letter fewer leaves room for two of its bytes.
  const std::string cutAfterTwoBytes = "<" + std::string(147, 'a') + "视频";
  expectReplies({
      {"a short page whole", html40,
       invalid("\\u003chtml\\u003e\\u003cbody\\u003e503 Try later!\\u003c/body\\u003e\\u003c/html\\u003e")},
      {"a long page cut at 150 bytes", long200, invalid(std::string(150, 'x'))},
      {"a character cut after its first byte", cutAfterOneByte,
       invalid("\\u003c" + std::string(148, 'a') + "\\ufffd")},
      {"a character cut after two bytes", cutAfterTwoBytes,
       invalid("\\u003c" + std::string(147, 'a') + "\\ufffd\\ufffd")},
      {"a NUL byte in the preview", std::string("a\0b", 3), invalid("a\\u0000b")},
  });
}

TEST(VideolistReply, UrlIsEscapedAsAnyString) {
  const std::string url = "http://h/\xE8\xA7?q=<\"&\x01";
  EXPECT_EQ(vodbridge::videolist::replyText(url, "null"),
            "{\"code\":1,\"data\":[],\"msg\":\"json\",\"page\":{\"page\":null,\"pagecount\":null,"
            "\"pagesize\":null,\"recordcount\":null,\"url\":\"http://h/\\ufffd\\ufffd?q=\\u003c\\\"\\u0026"
            "\\u0001\"}}");
}

}  // namespace

namespace {

// The page object hands the host its own address back as it is; the 1003
// message, meant for logs, shows a password in it as "***" like the 1001
// message does.
TEST(VideolistReply, PasswordOnlyInThePageUrl) {
  // The helpers above have their own address built in, so both replies are spelled out here.
  const std::string url = "http://user:secret@h/api?ac=videolist";
  EXPECT_EQ(vodbridge::videolist::replyText(url, "null"),
            "{\"code\":1,\"data\":[],\"msg\":\"json\",\"page\":{\"page\":null,\"pagecount\":null,"
            "\"pagesize\":null,\"recordcount\":null,\"url\":\"http://user:secret@h/api?ac=videolist\"}}");
  // The body is not JSON, which leads to the message form of the address; only the password part
  // changes, the user name and the rest stay.
  EXPECT_EQ(vodbridge::videolist::replyText(url, "oops"),
            "{\"code\":1003,\"msg\":\"JSON格式错误, url: http://user:***@h/api?ac=videolist, response: oops\"}");
}

}  // namespace
