// SPDX-License-Identifier: MIT
#include "videolist/videolist.h"

#include <algorithm>
#include <span>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/decrypt_trace.h"
#include "http/failure_text.h"
#include "http/fetch.h"
#include "json/document.h"
#include "json/writer.h"
#include "trace/trace.h"

namespace vodbridge {
namespace {

using json::AddedNames;
using json::Member;
using json::Type;
using json::Value;
using json::Writer;

constexpr std::string_view kRequestFailedPrefix = "HTTP请求失败: ";
constexpr std::string_view kInvalidDocumentPrefix = "JSON格式错误, url: ";
constexpr std::string_view kInvalidDocumentResponse = ", response: ";
constexpr std::size_t kPreviewBytes = 150;

// An error reply whose message is the concatenation of `pieces` (each whole
// text, or ending where an ASCII piece follows, so escaping them one by one
// equals escaping the joined message).
json::Written errorReply(int code, std::initializer_list<std::string_view> pieces) {
  std::size_t size = 32;
  for (std::string_view piece : pieces) size += Writer::escapedSize(piece);
  Writer writer(size);
  writer.raw("{\"code\":");
  writer.integer(code);
  writer.raw(",\"msg\":\"");
  for (std::string_view piece : pieces) writer.stringPiece(piece);
  writer.raw("\"}");
  return writer.release();
}

// The message names the address as failure descriptions do: a password in
// it is not repeated in the clear.
json::Written invalidDocument(std::string_view fullURL, std::string_view body) {
  return errorReply(1003, {kInvalidDocumentPrefix, withPasswordMasked(fullURL), kInvalidDocumentResponse,
                           body.substr(0, kPreviewBytes)});
}

// The fields a record gains from its play sources, and what each holds.
constexpr std::string_view kPlayFieldNames[] = {"vod_play_from", "vod_play_note", "vod_play_server",
                                                "vod_play_url"};
enum PlayField : std::size_t { kSourceNames, kNotes, kServers, kSourceAddresses };
constexpr AddedNames kPlayFields{kPlayFieldNames};
constexpr std::string_view kSeparator = "$$$";
constexpr std::string_view kServerItem = "no$$$";

std::size_t writtenSize(std::string_view text, bool plain) {
  return plain ? text.size() : Writer::escapedSize(text);
}

// What a reply says, for the trace: its code and, for a fetched body, the
// records written or why the body gave 1003.
struct ReplyFacts {
  int code = 0;
  std::size_t records = 0;
  std::string_view cause;
};

// Writes the reply for one read document.
class Reshaper {
 public:
  Reshaper(const Value& document, std::string_view fullURL, std::size_t documentBound, MemoryClaim* memory)
      : document_(document), fullURL_(fullURL), bound_(documentBound), writer_(0, memory) {}

  json::Written reply();
  // The records reply() wrote.
  std::size_t records() const { return written_; }

 private:
  const Value* list() const {
    const Value* list = document_.find("list");
    return list != nullptr && list->type() == Type::kArray ? list : nullptr;
  }
  static const Value* playSourcesOf(const Value& record) {
    const Value* dl = record.find("dl");
    return dl != nullptr && dl->type() == Type::kObject ? dl : nullptr;
  }
  // The play sources of `dl` (members with string values) in document order.
  const std::vector<const Member*>& sources(const Value& dl);
  std::size_t addedSize(const Value& dl);
  void record(const Value& record, const Value& dl);
  void joined(bool names);
  void repeated(std::string_view item);
  void pageValue(std::string_view name, std::string_view member);

  const Value& document_;
  std::string_view fullURL_;
  std::size_t bound_;
  Writer writer_;
  std::vector<const Member*> sources_;
  std::vector<const Value*> playSources_;  // of each record of the list, found once
  std::size_t written_ = 0;
};

const std::vector<const Member*>& Reshaper::sources(const Value& dl) {
  sources_.clear();
  for (const Member& m : dl.members()) {
    if (m.value.type() == Type::kString) sources_.push_back(&m);
  }
  std::sort(sources_.begin(), sources_.end(),
            [](const Member* a, const Member* b) { return a->order < b->order; });
  return sources_;
}

std::size_t Reshaper::addedSize(const Value& dl) {
  std::size_t size = 4 * 24;  // names, quotes, colons, commas
  for (const Member* m : sources(dl)) {
    size += writtenSize(m->name, m->plainName) + writtenSize(m->value.string(), m->value.isPlainString()) +
            kSeparator.size() * 2 + kServerItem.size() + kSeparator.size();
  }
  return size;
}

void Reshaper::joined(bool names) {
  writer_.raw('"');
  bool first = true;
  for (const Member* m : sources_) {
    if (!first) writer_.raw(kSeparator);
    first = false;
    if (names) {
      writer_.namePiece(*m);
    } else {
      writer_.stringPiece(m->value);
    }
  }
  writer_.raw('"');
}

void Reshaper::repeated(std::string_view item) {
  writer_.raw('"');
  for (std::size_t i = 0; i < sources_.size(); ++i) writer_.raw(item);
  writer_.raw('"');
}

// The record with the play fields in place of members of the same names.
void Reshaper::record(const Value& record, const Value& dl) {
  sources(dl);
  writer_.objectWith(record, kPlayFields, [&](std::size_t field) {
    switch (field) {
      case kSourceNames: joined(true); break;
      case kNotes: repeated(kSeparator); break;
      case kServers: repeated(kServerItem); break;
      case kSourceAddresses: joined(false); break;
    }
  });
}

void Reshaper::pageValue(std::string_view name, std::string_view member) {
  writer_.raw('"');
  writer_.raw(name);
  writer_.raw("\":");
  const Value* value = document_.find(member);
  if (value == nullptr) {
    writer_.raw("null");
  } else {
    writer_.value(*value);
  }
}

json::Written Reshaper::reply() {
  const Value* list = this->list();
  std::size_t size = bound_ + Writer::escapedSize(fullURL_) + 160;
  if (list != nullptr) {
    playSources_.reserve(list->elements().size());
    for (const Value& item : list->elements()) {
      const Value* dl = item.type() == Type::kObject ? playSourcesOf(item) : nullptr;
      if (dl != nullptr) size += addedSize(*dl);
      playSources_.push_back(dl);
    }
  }
  writer_.reserve(size);

  writer_.raw("{\"code\":1,\"data\":[");
  if (list != nullptr) {
    bool first = true;
    const std::span<const Value> items = list->elements();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Value& item = items[i];
      if (item.type() != Type::kObject) continue;
      if (!first) writer_.raw(',');
      first = false;
      ++written_;
      if (const Value* dl = playSources_[i]) {
        record(item, *dl);
      } else {
        writer_.value(item);
      }
    }
  }
  writer_.raw("],\"msg\":\"json\",\"page\":{");
  pageValue("page", "page");
  writer_.raw(',');
  pageValue("pagecount", "pagecount");
  writer_.raw(',');
  pageValue("pagesize", "limit");
  writer_.raw(',');
  pageValue("recordcount", "total");
  writer_.raw(",\"url\":");
  writer_.string(fullURL_);
  writer_.raw("}}");
  return writer_.release();
}

// The reply once `document` has read a body (`read` says whether it could),
// or the 1003 reply showing the start of the body (`preview`).
json::Written replyForDocument(const json::Document& document, bool read, std::string_view fullURL,
                               std::string_view preview, MemoryClaim* memory, ReplyFacts& facts) {
  facts.code = 1003;
  if (!read) {
    facts.cause = "the body is not JSON";
    return invalidDocument(fullURL, preview);
  }
  const Type type = document.root().type();
  // A null document reads as an object without members.
  if (type != Type::kObject && type != Type::kNull) {
    facts.cause = "the body is JSON but not an object";
    return invalidDocument(fullURL, preview);
  }
  Reshaper reshaper(document.root(), fullURL, document.writtenSizeBound(), memory);
  json::Written reply = reshaper.reply();
  facts.code = 1;
  facts.records = reshaper.records();
  return reply;
}

json::Written reshapedReplyInPlace(std::string_view fullURL, std::span<char> body, MemoryClaim* memory,
                                   ReplyFacts& facts) {
  // The 1003 reply shows the body as it came, which reading may write over.
  const std::string preview(std::string_view(body.data(), body.size()).substr(0, kPreviewBytes));
  json::Document document;
  const bool read = document.readInPlace(body, memory);
  return replyForDocument(document, read, fullURL, preview, memory, facts);
}

// The reply for what fetching `fullURL` gave; the body is read in place.
json::Written replyFor(std::string_view fullURL, FetchResult& fetched, MemoryClaim& memory, ReplyFacts& facts) {
  switch (fetched.status) {
    case FetchResult::Status::kRequestFailed:
      facts.code = 1001;
      return errorReply(1001, {kRequestFailedPrefix, fetched.description});
    case FetchResult::Status::kReadFailed: {
      facts.code = 1002;
      Writer writer(kReadFailureReply.size());
      writer.raw(kReadFailureReply);
      return writer.release();
    }
    case FetchResult::Status::kBody:
      break;
  }
  return reshapedReplyInPlace(fullURL, {fetched.body.data(), fetched.body.size()}, &memory, facts);
}

// The call's line for `fullURL` (the decrypted base, its first `baseLength`
// bytes, and the query): the reply's code and why, the record count, the
// sizes, the transform's and the whole call's time; first a decrypt
// failure, when that is the cause.
void traceCall(std::string_view encurl, std::string_view fullURL, std::size_t baseLength, const FetchResult& fetched,
               const ReplyFacts& facts, std::size_t replyBytes, const trace::Stopwatch& transform,
               const trace::Stopwatch& call) noexcept {
  try {
    const auto transformTime = transform.elapsed();
    const bool gotBody = fetched.status == FetchResult::Status::kBody;
    if (!gotBody) traceUndecryptedAddress("api_json", encurl, fullURL.substr(0, baseLength));
    trace::Line line("api_json");
    line.add("url", withPasswordMasked(fullURL.substr(0, baseLength)))
        .add("query", fullURL.substr(std::min(baseLength + 1, fullURL.size())))
        .add("code", facts.code);
    if (!gotBody) {
      line.add("outcome", fetched.failureName()).add("cause", fetched.description);
    } else {
      line.add("outcome", facts.code == 1 ? "success" : "invalid_document");
      if (facts.code == 1) {
        line.add("records", facts.records);
      } else {
        line.add("cause", facts.cause);
      }
      line.add("body_bytes", fetched.body.size()).addMilliseconds("transform_ms", transformTime);
    }
    line.add("reply_bytes", replyBytes).addMilliseconds("total_ms", call.elapsed());
    line.write();
  } catch (...) {
    // no line: memory ran out
  }
}

}  // namespace

json::Written reshapedReply(std::string_view fullURL, std::string_view body, MemoryClaim* memory) {
  json::Document document;
  const bool read = document.read(body, memory);
  ReplyFacts facts;
  return replyForDocument(document, read, fullURL, body, memory, facts);
}

json::Written reshapedReplyInPlace(std::string_view fullURL, std::span<char> body, MemoryClaim* memory) {
  ReplyFacts facts;
  return reshapedReplyInPlace(fullURL, body, memory, facts);
}

std::string reshapeVideoList(std::string_view fullURL, std::string_view body, MemoryClaim* memory) {
  return std::string(reshapedReply(fullURL, body, memory).text());
}

json::Written apiJson(std::string_view encurl, std::string_view t, std::string_view pg, std::string_view h,
                      MemoryClaim& memory) {
  const trace::Stopwatch call;
  std::string fullURL = decrypt(encurl);
  const std::size_t baseLength = fullURL.size();
  fullURL.append("?ac=videolist&t=").append(t).append("&pg=").append(pg).append("&h=").append(h).append(
      "&ids=&wd=");
  FetchResult fetched = fetch(fullURL, memory);
  const trace::Stopwatch transform;
  ReplyFacts facts;
  json::Written reply = replyFor(fullURL, fetched, memory, facts);
  if (trace::enabled()) traceCall(encurl, fullURL, baseLength, fetched, facts, reply.text().size(), transform, call);
  keepBody(std::move(fetched.body));  // out of flight before the reply is copied for the host
  return reply;
}

}  // namespace vodbridge
