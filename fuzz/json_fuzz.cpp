// SPDX-License-Identifier: MIT
// Fuzz target for the JSON reader and writer and the reshaping on top.
// Property: any input is either rejected, or written, read again and written
// again byte for byte the same; the reshaped reply is always a JSON object.
// Documents are read into memory the thread keeps between reads, overwritten
// with a pattern whenever it is kept: a document reads the same after a
// bigger one, and the same when its strings are decoded in place, and the
// same with each kernel of string loops the processor runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/document.h"
#include "json/kernels.h"
#include "json/writer.h"
#include "memory/kept.h"
#include "support/catalogue_page.h"
#include "videolist/videolist.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Runs `check` with each kernel of string loops this processor runs, then
// goes back to the widest.
template <typename Check>
void withEachKernel(Check check) {
  using vodbridge::json::kernels::Kernel;
  for (const Kernel kernel : {Kernel::kBlocks16, Kernel::kAvx2, Kernel::kAvx512}) {
    if (vodbridge::json::KernelTestSeam::use(kernel)) check();
  }
  vodbridge::json::KernelTestSeam::use(vodbridge::json::kernels::widest());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vodbridge::memory::TestSeam::scribbleKeptMemory(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vodbridge::json::Document;
  using vodbridge::json::Type;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  Document document;
  const bool valid = document.read(input);
  const std::string reply = vodbridge::videolist::replyText("http://h/?ac=videolist&t=&pg=&h=&ids=&wd=", input);
  Document replyDocument;
  require(replyDocument.read(reply) && replyDocument.root().type() == Type::kObject);
  const auto* code = replyDocument.root().find("code");
  require(code != nullptr && code->type() == Type::kNumber);
  const bool isDocument =
      valid && (document.root().type() == Type::kObject || document.root().type() == Type::kNull);
  require(code->number() == (isDocument ? 1 : 1003));
  if (!valid) {
    std::string writable(input);
    Document inPlace;
    require(!inPlace.readInPlace(writable));
    withEachKernel([&] {
      Document withKernel;
      require(!withKernel.read(input));
    });
    return 0;
  }

  const std::string written = vodbridge::json::write(document.root());
  require(written.size() <= document.writtenSizeBound());
  for (unsigned char c : written) require(c >= 0x20);
  std::string writable(input);
  Document inPlace;
  require(inPlace.readInPlace(writable) && vodbridge::json::write(inPlace.root()) == written);
  withEachKernel([&] {
    Document withKernel;
    require(withKernel.read(input) && vodbridge::json::write(withKernel.root()) == written);
    std::string copy(input);
    Document inPlaceWithKernel;
    require(inPlaceWithKernel.readInPlace(copy) && vodbridge::json::write(inPlaceWithKernel.root()) == written);
  });
  Document again;
  require(again.read(written));
  require(vodbridge::json::write(again.root()) == written);

  static const std::string bigger = testsupport::cataloguePage(10);
  {
    Document big;
    require(big.read(bigger));
  }  // its blocks are kept for the next document
  Document afterBigger;
  require(afterBigger.read(input) && vodbridge::json::write(afterBigger.root()) == written);
  return 0;
}
