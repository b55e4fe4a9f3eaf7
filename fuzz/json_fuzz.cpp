// Fuzz target for the JSON reader and writer and the reshaping on top.
// Property: any input is either rejected, or written, read again and written
// again byte for byte the same; the reshaped reply is always a JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/document.h"
#include "json/writer.h"
#include "videolist.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vodbridge::json::Document;
  using vodbridge::json::Type;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  Document document;
  const bool valid = document.read(input);
  const std::string reply = vodbridge::reshapeVideoList("http://h/?ac=videolist&t=&pg=&h=&ids=&wd=", input);
  Document replyDocument;
  require(replyDocument.read(reply) && replyDocument.root().type() == Type::kObject);
  const auto* code = replyDocument.root().find("code");
  require(code != nullptr && code->type() == Type::kNumber);
  const bool isDocument = valid && (document.root().type() == Type::kObject ||
                                    document.root().type() == Type::kNull);
  require(code->number() == (isDocument ? 1 : 1003));
  if (!valid) return 0;

  const std::string written = vodbridge::json::write(document.root());
  require(written.size() <= document.writtenSizeBound());
  for (unsigned char c : written) require(c >= 0x20);
  Document again;
  require(again.read(written));
  require(vodbridge::json::write(again.root()) == written);
  return 0;
}
