// SPDX-License-Identifier: MIT
// The reshaping of a fetched body, on any body: always one reply, the success
// or the 1003 reply, clean UTF-8 without control bytes, already in the
// writer's own form, the same on a second run; and a success reply holds
// each object of the body's list, with play fields that count the string
// play sources of its dl. Replies are made in the memory the thread keeps
// between calls, overwritten with a pattern whenever it is kept: a reply
// stays the same after a bigger body and after a smaller one, and the same
// whether strings are decoded in place or into the reader's own memory.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "json/document.h"
#include "json/writer.h"
#include "memory/kept.h"
#include "reply_text.h"
#include "support/catalogue_page.h"
#include "videolist/videolist.h"

namespace {

using vodbridge::fuzz::require;

// A query address with the bytes the writer must escape (&, <, non-ASCII).
constexpr std::string_view kFullUrl =
    "http://127.0.0.1:8080/api.php/provide/vod/?x=<视频>&ac=videolist&t=1&pg=2&h=&ids=&wd=";

// kFullUrl as the writer writes it.
constexpr std::string_view kWrittenUrl =
    "http://127.0.0.1:8080/api.php/provide/vod/?x=\\u003c视频\\u003e\\u0026ac=videolist\\u0026t=1"
    "\\u0026pg=2\\u0026h=\\u0026ids=\\u0026wd=";


using vodbridge::json::Document;
using vodbridge::json::Type;
using vodbridge::json::Value;

// `reply` with each \ufffd escape as the character's own bytes: the writer
// escapes invalid bytes so, and the character read back is written raw.
std::string withReplacementCharactersRaw(std::string_view reply) {
  std::string out;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    if (reply[i] != '\\' || i + 1 == reply.size()) {
      out += reply[i];
    } else if (reply.substr(i, 6) == "\\ufffd") {
      out += "\xEF\xBF\xBD";
      i += 5;
    } else {
      out.append(reply.substr(i, 2));
      ++i;
    }
  }
  return out;
}

std::string repeated(std::string_view item, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += item;
  return out;
}

std::string stringMember(const Value& record, std::string_view name) {
  const Value* member = record.find(name);
  require(member != nullptr && member->type() == Type::kString, "a reshaped record has its play fields");
  return std::string(member->string());
}

// The success reply `reply` against the body it was made from.
void checkRecords(const Value& body, const Value& reply) {
  const Value* list = body.find("list");
  std::size_t objects = 0;
  if (list != nullptr && list->type() == Type::kArray) {
    for (const Value& element : list->elements()) objects += element.type() == Type::kObject;
  }
  const Value* data = reply.find("data");
  require(data != nullptr && data->type() == Type::kArray, "a success reply has a data array");
  require(data->elements().size() == objects, "data holds the objects of the list, and only them");
  for (const Value& record : data->elements()) {
    const Value* dl = record.find("dl");
    if (dl == nullptr || dl->type() != Type::kObject) continue;
    std::size_t sources = 0;
    for (const auto& member : dl->members()) sources += member.value.type() == Type::kString;
    require(stringMember(record, "vod_play_server") == repeated("no$$$", sources), "no$$$ once a source");
    require(stringMember(record, "vod_play_note") == repeated("$$$", sources), "$$$ once a source");
  }
}

}  // namespace

// As api_json makes it: in a copy of the body that reading may write over.
std::string replyTo(std::string_view body) {
  std::string copy(body);
  return std::string(vodbridge::videolist::replyInPlace(kFullUrl, copy).text());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vodbridge::memory::TestSeam::scribbleKeptMemory(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string bigger = testsupport::cataloguePage(10);
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string reply = replyTo(body);

  if (reply.starts_with("{\"code\":1,\"data\":[")) {
    const std::string end = ",\"url\":\"" + std::string(kWrittenUrl) + "\"}}";
    require(reply.size() > end.size() && reply.ends_with(end), "a success reply ends with the url");
  } else {
    const std::string start =
        "{\"code\":1003,\"msg\":\"JSON格式错误, url: " + std::string(kWrittenUrl) + ", response: ";
    require(reply.starts_with(start) && reply.ends_with("\"}"), "any other reply is the 1003 reply");
  }
  require(vodbridge::fuzz::isCleanReplyText(reply), "the reply is clean UTF-8");
  Document replyDocument;
  require(replyDocument.read(reply), "the reply is JSON");
  require(vodbridge::json::write(replyDocument.root()) == withReplacementCharactersRaw(reply),
          "the reply is in the writer's form");
  Document bodyDocument;
  if (reply.starts_with("{\"code\":1,") && bodyDocument.read(body)) {
    checkRecords(bodyDocument.root(), replyDocument.root());
  }
  require(replyTo(body) == reply, "the same body, the same reply");
  require(vodbridge::videolist::reply(kFullUrl, body).text() == reply, "decoding in place changes no reply");
  replyTo(bigger);
  require(replyTo(body) == reply, "the same reply after a bigger body");
  replyTo("{}");
  require(replyTo(body) == reply, "the same reply after a smaller body");
  return 0;
}
