// SPDX-License-Identifier: MIT
#include "call_trace.h"

#include "cipher/cipher.h"
#include "cipher/key_id.h"
#include "http/failure_text.h"
#include "json/document.h"

namespace vodbridge {
namespace {

// The words of the reply that a failed fetch gives, for the trace.
void addFetchFailure(trace::Fields& line, const FetchResult& result) {
  // Both callers have ruled out kBody, so a status other than kRequestFailed is written as a
  // failed read.
  if (result.status == FetchResult::Status::kRequestFailed) {
    line.add("outcome", "request_failed").add("cause", result.description);
  } else {
    line.add("outcome", "read_failed").add("cause", result.description);
  }
}

// The code of an api_json reply ({"code":N,...}), 0 if it has none.
int replyCode(std::string_view reply) {
  // The opening must match exactly, with no spaces, which spares a JSON parse. "1003," builds 1,
  // 10, 100, 1003 and stops at the comma; a reply whose number starts with a minus sign gives 0.
  constexpr std::string_view kStart = "{\"code\":";
  if (!reply.starts_with(kStart)) return 0;
  int code = 0;
  for (std::size_t i = kStart.size(); i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
    code = code * 10 + (reply[i] - '0');
  }
  return code;
}

// The records of a success reply: the elements of its "data".
std::size_t recordCount(std::string_view reply) {
  // Parses the whole reply again just to count. A reply that cannot be read, or whose "data" is
  // absent or not an array, counts as 0.
  json::Document document;
  if (!document.read(reply)) return 0;
  const json::Value* data = document.root().find("data");
  return data != nullptr && data->type() == json::Type::kArray ? data->elements().size() : 0;
}

// Why a body gave 1003, without a byte of it.
std::string_view invalidDocumentCause(std::string_view body) {
  json::Document document;
  return document.read(body) ? "the body is JSON but not an object" : "the body is not JSON";
}

}  // namespace

void traceDecryptFailure(std::string_view call, std::string_view encurl) noexcept {
  // Declared outside the try, so that write() below still sends the fields added before an
  // exception.
  trace::Line line("decrypt_failed");
  try {
    line.add("call", call)
        .add("cause", "not cipher text of this build")
        .add("key_id", keyId())
        .add("cipher_chars", encurl.size());
  } catch (...) {
    // out of memory: the line so far
  }
  line.write();
}

void traceGetUrl(std::string_view encurl, const FetchResult& result, const trace::Stopwatch& call) noexcept {
  try {
    // The argument is tested only after a failed fetch, since a body shows that it decrypted. The
    // decrypt_failed line is written before the get_url line.
    if (result.status != FetchResult::Status::kBody && !isCipherText(encurl)) traceDecryptFailure("get_url", encurl);
    trace::Line line("get_url");
    if (result.status == FetchResult::Status::kBody) {
      line.add("outcome", "body").add("body_bytes", result.body.size());
    } else {
      addFetchFailure(line, result);
    }
    line.addMilliseconds("total_ms", call.elapsed());
    line.write();
  } catch (...) {
    // no line: memory ran out
  }
}

void traceApiJson(std::string_view encurl, std::string_view fullURL, std::size_t baseLength,
                  const FetchResult& fetched, std::string_view reply, const trace::Stopwatch& transform,
                  const trace::Stopwatch& call) noexcept {
  try {
    // Read before any tracing work, or the time spent below, such as recordCount's second parse,
    // would be counted as the transform's.
    const auto transformTime = transform.elapsed();
    if (fetched.status != FetchResult::Status::kBody && !isCipherText(encurl)) traceDecryptFailure("api_json", encurl);
    const int code = replyCode(reply);
    trace::Line line("api_json");
    // The byte at baseLength, between base and query, goes into neither field. The min keeps the
    // query's start within the string, as substr throws beyond its end: with 20 bytes and
    // baseLength 20, 21 becomes 20 and the query is empty.
    line.add("url", withPasswordMasked(fullURL.substr(0, baseLength)))
        .add("query", fullURL.substr(std::min(baseLength + 1, fullURL.size())))
        .add("code", code);
    if (fetched.status != FetchResult::Status::kBody) {
      addFetchFailure(line, fetched);
    } else {
      // The reply's code decides here, not the body: 1 is a success with a record count, and any
      // other code gets a cause worked out from the body.
      line.add("outcome", code == 1 ? "success" : "invalid_document");
      if (code == 1) {
        line.add("records", recordCount(reply));
      } else {
        line.add("cause", invalidDocumentCause(fetched.body));
      }
      line.add("body_bytes", fetched.body.size()).addMilliseconds("transform_ms", transformTime);
    }
    line.add("reply_bytes", reply.size()).addMilliseconds("total_ms", call.elapsed());
    line.write();
  } catch (...) {
    // no line: memory ran out
  }
}

}  // namespace vodbridge
