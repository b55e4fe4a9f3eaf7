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

namespace vodbridge::videolist {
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

// Writes the error reply whose message is the concatenation of `pieces`
// (each whole text, or ending where an ASCII piece follows, so escaping them
// one by one equals escaping the joined message).
void errorReply(Writer& writer, int code, std::initializer_list<std::string_view> pieces) {
  std::size_t size = 32;
  for (std::string_view piece : pieces) size += Writer::escapedSize(piece);
  writer.reserve(size);
  writer.raw("{\"code\":");
  writer.integer(code);
  writer.raw(",\"msg\":\"");
  for (std::string_view piece : pieces) writer.stringPiece(piece);
  writer.raw("\"}");
}

// The message names the address as failure descriptions do: a password in
// it is not repeated in the clear.
void invalidDocument(Writer& writer, std::string_view fullURL, std::string_view body) {
  errorReply(writer, 1003,
             {kInvalidDocumentPrefix, http::withPasswordMasked(fullURL), kInvalidDocumentResponse,
              body.substr(0, kPreviewBytes)});
}

// The fields a record gains from its play sources, and what each holds.
constexpr std::string_view kPlayFieldNames[] = {"vod_play_from", "vod_play_note", "vod_play_server",
                                                "vod_play_url"};
enum PlayField : std::size_t { kSourceNames, kNotes, kServers, kSourceAddresses };
constexpr AddedNames kPlayFields{kPlayFieldNames};
constexpr std::string_view kSeparator = "$$$";
constexpr std::string_view kServerItem = "no$$$";
constexpr std::string_view kSeparators = "$$$$$$$$$$$$$$$$$$$$$$$$";
constexpr std::string_view kServerItems = "no$$$no$$$no$$$no$$$no$$$no$$$no$$$no$$$";
constexpr std::string_view kReplyStart = "{\"code\":1,\"data\":[";

// What a reply says, for the trace: its code and, for a fetched body, the
// records written or why the body gave 1003.
struct ReplyFacts {
  int code = 0;
  std::size_t records = 0;
  std::string_view cause;
};

// Writes the success reply while the document is read: each record of its
// list as soon as the record is read, the rest once the whole document is.
class ReplyWriter final : public json::Streaming {
 public:
  explicit ReplyWriter(Writer& writer) : Streaming("list"), writer_(writer) { writer_.raw(kReplyStart); }

  void memberStarts() override {
    writer_.truncate(kReplyStart.size());
    records_ = 0;
  }
  void element(const Value& item, std::uint32_t shape) override;
  // The rest of the reply, for the document read.
  void finish(const Value& document, std::string_view fullURL);
  // The records written.
  std::size_t records() const { return records_; }

 private:
  // The play sources of `record`, an object of `shape`, or nullptr.
  const Value* playSourcesOf(const Value& record, std::uint32_t shape);
  // The play sources of `dl` (members with string values) in document order.
  void findSources(const Value& dl);
  void record(const Value& record, std::uint32_t shape, const Value& dl);
  void joined(bool names);
  // `item` once for each source, from `run` (of the item repeated).
  void repeated(std::string_view item, std::string_view run);
  void pageValue(const Value& document, std::string_view name, std::string_view member);

  Writer& writer_;
  std::size_t records_ = 0;
  std::vector<const Member*> sources_;
  // Worked out once for each shape of record.
  json::MergePlan plan_{kPlayFields};
  std::uint32_t sourcesShape_ = 0;
  std::size_t sourcesIndex_ = 0;  // of `dl`, or the record's size
};

const Value* ReplyWriter::playSourcesOf(const Value& record, std::uint32_t shape) {
  const std::span<const Member> members = record.members();
  if (shape == 0 || shape != sourcesShape_) {
    const Member* dl = record.findMember("dl");
    sourcesIndex_ = dl == nullptr ? members.size() : static_cast<std::size_t>(dl - members.data());
    sourcesShape_ = shape;
  }
  if (sourcesIndex_ >= members.size()) return nullptr;
  const Value& dl = members[sourcesIndex_].value;
  return dl.type() == Type::kObject ? &dl : nullptr;
}

void ReplyWriter::findSources(const Value& dl) {
  sources_.clear();
  for (const Member& m : dl.members()) {
    if (m.value.type() == Type::kString) sources_.push_back(&m);
  }
  std::sort(sources_.begin(), sources_.end(),
            [](const Member* a, const Member* b) { return a->order < b->order; });
}

void ReplyWriter::joined(bool names) {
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

void ReplyWriter::repeated(std::string_view item, std::string_view run) {
  writer_.raw('"');
  const std::size_t perRun = run.size() / item.size();
  for (std::size_t left = sources_.size(); left != 0;) {
    const std::size_t items = std::min(left, perRun);
    writer_.raw(run.substr(0, items * item.size()));
    left -= items;
  }
  writer_.raw('"');
}

// The record with the play fields in place of members of the same names.
void ReplyWriter::record(const Value& record, std::uint32_t shape, const Value& dl) {
  findSources(dl);
  writer_.objectWith(record, plan_, shape, [&](std::size_t field) {
    switch (field) {
      case kSourceNames: joined(true); break;
      case kNotes: repeated(kSeparator, kSeparators); break;
      case kServers: repeated(kServerItem, kServerItems); break;
      case kSourceAddresses: joined(false); break;
    }
  });
}

void ReplyWriter::element(const Value& item, std::uint32_t shape) {
  if (item.type() != Type::kObject) return;
  if (records_++ != 0) writer_.raw(',');
  if (const Value* dl = playSourcesOf(item, shape)) {
    record(item, shape, *dl);
  } else {
    writer_.value(item);
  }
}

void ReplyWriter::pageValue(const Value& document, std::string_view name, std::string_view member) {
  writer_.raw('"');
  writer_.raw(name);
  writer_.raw("\":");
  const Value* value = document.find(member);
  if (value == nullptr) {
    writer_.raw("null");
  } else {
    writer_.value(*value);
  }
}

void ReplyWriter::finish(const Value& document, std::string_view fullURL) {
  writer_.raw("],\"msg\":\"json\",\"page\":{");
  pageValue(document, "page", "page");
  writer_.raw(',');
  pageValue(document, "pagecount", "pagecount");
  writer_.raw(',');
  pageValue(document, "pagesize", "limit");
  writer_.raw(',');
  pageValue(document, "recordcount", "total");
  writer_.raw(",\"url\":");
  writer_.string(fullURL);
  writer_.raw("}}");
}

// Writes the reply for `body`: read with the records written as they come,
// or, when it is not a JSON object (nor null), the 1003 reply showing the
// start of the body (`preview`) in place of what was written.
void writeReply(Writer& writer, std::string_view fullURL, std::span<char> body, bool inPlace,
                std::string_view preview, memory::MemoryClaim* memory, ReplyFacts& facts) {
  // A reply repeats each record's play addresses once more: most fit in
  // twice the body, and the room not written to takes no memory.
  writer.reserve(2 * body.size() + Writer::escapedSize(fullURL) + 160);
  json::Document document;
  ReplyWriter replyWriter(writer);
  const bool read = inPlace ? document.readInPlace(body, memory, &replyWriter)
                            : document.read({body.data(), body.size()}, memory, &replyWriter);
  const Type type = document.root().type();
  // A null document reads as an object without members.
  if (!read || (type != Type::kObject && type != Type::kNull)) {
    facts.code = 1003;
    facts.cause = read ? "the body is JSON but not an object" : "the body is not JSON";
    writer.truncate(0);
    invalidDocument(writer, fullURL, preview);
    return;
  }
  replyWriter.finish(document.root(), fullURL);
  facts.code = 1;
  facts.records = replyWriter.records();
}

// The 1003 reply shows the body as it came, which reading in place may
// write over.
void writeReplyInPlace(Writer& writer, std::string_view fullURL, std::span<char> body, memory::MemoryClaim* memory,
                       ReplyFacts& facts) {
  const std::string preview(std::string_view(body.data(), body.size()).substr(0, kPreviewBytes));
  writeReply(writer, fullURL, body, true, preview, memory, facts);
}

// Writes the reply for what fetching `fullURL` gave; the body is read in
// place.
void writeReplyFor(Writer& writer, std::string_view fullURL, http::FetchResult& fetched,
                   memory::MemoryClaim& memory, ReplyFacts& facts) {
  switch (fetched.status) {
    case http::FetchResult::Status::kRequestFailed:
      facts.code = 1001;
      errorReply(writer, 1001, {kRequestFailedPrefix, fetched.description});
      return;
    case http::FetchResult::Status::kReadFailed:
      facts.code = 1002;
      writer.raw(kReadFailureReply);
      return;
    case http::FetchResult::Status::kBody: break;
  }
  writeReplyInPlace(writer, fullURL, {fetched.body.data(), fetched.body.size()}, &memory, facts);
}

// The call's line for `fullURL` (the decrypted base, its first `baseLength`
// bytes, and the query): the reply's code and why, the record count, the
// sizes, the transform's and the whole call's time; first a decrypt
// failure, when that is the cause.
void traceCall(std::string_view encurl, std::string_view fullURL, std::size_t baseLength,
               const http::FetchResult& fetched, const ReplyFacts& facts, std::size_t replyBytes,
               const trace::Stopwatch& transform, const trace::Stopwatch& call) noexcept {
  try {
    const auto transformTime = transform.elapsed();
    const bool gotBody = fetched.status == http::FetchResult::Status::kBody;
    if (!gotBody) cipher::traceUndecryptedAddress("api_json", encurl, fullURL.substr(0, baseLength));
    trace::Line line("api_json");
    line.add("url", http::withPasswordMasked(fullURL.substr(0, baseLength)))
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

json::Written reply(std::string_view fullURL, std::string_view body, memory::MemoryClaim* memory) {
  Writer writer(0, memory);
  ReplyFacts facts;
  // Read only, never written: the body as it came is its own preview.
  writeReply(writer, fullURL, {const_cast<char*>(body.data()), body.size()}, false, body, memory, facts);
  return writer.release();
}

json::Written replyInPlace(std::string_view fullURL, std::span<char> body, memory::MemoryClaim* memory) {
  Writer writer(0, memory);
  ReplyFacts facts;
  writeReplyInPlace(writer, fullURL, body, memory, facts);
  return writer.release();
}

std::string replyText(std::string_view fullURL, std::string_view body, memory::MemoryClaim* memory) {
  return std::string(reply(fullURL, body, memory).text());
}

memory::Buffer apiJson(std::string_view encurl, std::string_view t, std::string_view pg, std::string_view h,
                       memory::MemoryClaim& memory) {
  const trace::Stopwatch call;
  std::string fullURL = cipher::decrypt(encurl);
  const std::size_t baseLength = fullURL.size();
  fullURL.append("?ac=videolist&t=")
      .append(t)
      .append("&pg=")
      .append(pg)
      .append("&h=")
      .append(h)
      .append("&ids=&wd=");
  http::FetchResult fetched = http::fetch(fullURL, memory);
  const trace::Stopwatch transform;
  memory::Buffer reply(memory::Storage::kReply);
  reply.claimFrom(memory);
  ReplyFacts facts;
  {
    Writer writer(reply);
    writeReplyFor(writer, fullURL, fetched, memory, facts);
    writer.close();
  }
  if (trace::enabled()) traceCall(encurl, fullURL, baseLength, fetched, facts, reply.size(), transform, call);
  http::keepBody(std::move(fetched.body));  // out of flight
  return reply;
}

}  // namespace vodbridge::videolist
