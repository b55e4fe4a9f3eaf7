// The reshaping of a fetched body, on any body: always one reply that starts
// as the success or the 1003 reply, is clean UTF-8 without control bytes,
// and is the same on a second run.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "reply_text.h"
#include "videolist.h"

namespace {

using vodbridge::fuzz::require;

// A query address with the bytes the writer must escape (&, <, non-ASCII).
constexpr std::string_view kFullUrl =
    "http://127.0.0.1:8080/api.php/provide/vod/?x=<视频>&ac=videolist&t=1&pg=2&h=&ids=&wd=";

// kFullUrl as the writer writes it.
constexpr std::string_view kWrittenUrl =
    "http://127.0.0.1:8080/api.php/provide/vod/?x=\\u003c视频\\u003e\\u0026ac=videolist\\u0026t=1"
    "\\u0026pg=2\\u0026h=\\u0026ids=\\u0026wd=";


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string reply = vodbridge::reshapeVideoList(kFullUrl, body);

  if (reply.starts_with("{\"code\":1,\"data\":[")) {
    const std::string end = ",\"url\":\"" + std::string(kWrittenUrl) + "\"}}";
    require(reply.size() > end.size() && reply.ends_with(end), "a success reply ends with the url");
  } else {
    const std::string start =
        "{\"code\":1003,\"msg\":\"JSON格式错误, url: " + std::string(kWrittenUrl) + ", response: ";
    require(reply.starts_with(start) && reply.ends_with("\"}"), "any other reply is the 1003 reply");
  }
  require(vodbridge::fuzz::isCleanReplyText(reply), "the reply is clean UTF-8");
  require(vodbridge::reshapeVideoList(kFullUrl, body) == reply, "the same body, the same reply");
  return 0;
}
