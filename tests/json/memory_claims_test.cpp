// SPDX-License-Identifier: MIT
// The memory budget over reading and writing JSON: what a document, its
// reader and a writer hold is claimed while they hold it, and each gives its
// claim back itself when it lets the memory go (the call's claim is not what
// ends it), after success and after every kind of failure.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "json/document.h"
#include "json/writer.h"
#include "memory/big_block.h"
#include "memory/budget.h"
#include "memory/buffer.h"
#include "memory/kept.h"
#include "support/catalogue_page.h"
#include "support/test_seams.h"
#include "videolist/videolist.h"

namespace {

using vodbridge::json::Document;
using vodbridge::json::Streaming;
using vodbridge::json::Value;
using vodbridge::json::Writer;
using vodbridge::json::Written;
using vodbridge::memory::MemoryClaim;
namespace memory = vodbridge::memory;
namespace videolist = vodbridge::videolist;

const std::string kUrl = "http://127.0.0.1/api.php/provide/vod/?ac=videolist&t=1&pg=1&h=&ids=&wd=";

// The records of the list handed on one by one, as api_json reads them.
class Records final : public Streaming {
 public:
  Records() : Streaming("list") {}
  void memberStarts() override {}
  void element(const Value&, std::uint32_t) override {}
};

// Every big block this thread mapped since `mappedAtStart` is claimed by
// what is in flight or kept by the thread for its next call.
void expectNothingMappedUnclaimed(std::size_t mappedAtStart, const MemoryClaim& claim, const char* path) {
  const std::size_t mapped = memory::bigBlockBytes();
  const std::size_t grown = mapped > mappedAtStart ? mapped - mappedAtStart : 0;
  EXPECT_LE(grown, claim.held() + memory::books::thread()) << path << ": mapped but not claimed";
}

// One way of working through a text, with what it holds counted against
// `claim` and checked while it still holds it; true when the text was read
// as a whole (for replies: answered with code 1).
struct Path {
  const char* name;
  bool (*run)(std::string& text, MemoryClaim& claim, std::size_t mappedAtStart);
};

const Path kPaths[] = {
    {"read",
     [](std::string& text, MemoryClaim& claim, std::size_t mapped) {
       Document document;
       const bool read = document.read(text, &claim);
       expectNothingMappedUnclaimed(mapped, claim, "read");
       return read;
     }},
    {"read in place, the list streamed",
     [](std::string& text, MemoryClaim& claim, std::size_t mapped) {
       Document document;
       Records records;
       const bool read = document.readInPlace(text, &claim, &records);
       expectNothingMappedUnclaimed(mapped, claim, "read in place");
       return read;
     }},
    {"read, then written by a claimed writer",
     [](std::string& text, MemoryClaim& claim, std::size_t mapped) {
       Document document;
       if (!document.read(text, &claim)) return false;
       Writer writer(0, &claim);
       writer.value(document.root());
       const Written written = writer.release();
       expectNothingMappedUnclaimed(mapped, claim, "written");
       return !written.text().empty();
     }},
    {"read, then written into a claimed reply block",
     [](std::string& text, MemoryClaim& claim, std::size_t mapped) {
       Document document;
       if (!document.read(text, &claim)) return false;
       memory::Buffer reply(memory::Storage::kReply);
       reply.claimFrom(claim);
       Writer writer(reply);
       writer.value(document.root());
       writer.close();
       expectNothingMappedUnclaimed(mapped, claim, "written into a reply block");
       return !reply.empty();
     }},
    {"reply",
     [](std::string& text, MemoryClaim& claim, std::size_t mapped) {
       const Written reply = videolist::reply(kUrl, text, &claim);
       expectNothingMappedUnclaimed(mapped, claim, "reply");
       return reply.text().starts_with("{\"code\":1,");
     }},
    {"reply in place",
     [](std::string& text, MemoryClaim& claim, std::size_t mapped) {
       const Written reply = videolist::replyInPlace(kUrl, text, &claim);
       expectNothingMappedUnclaimed(mapped, claim, "reply in place");
       return reply.text().starts_with("{\"code\":1,");
     }},
};

// Runs `path` over a copy of `text` on the calling thread; -1 when the
// budget refused it (std::bad_alloc), else whether it read the text. Once
// the owners of the memory are gone, the claim (still alive) holds nothing.
int runOnce(const Path& path, const std::string& text, const std::string& what) {
  std::string copy = text;
  MemoryClaim claim;
  int result;
  try {
    result = path.run(copy, claim, memory::bigBlockBytes()) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    result = -1;
  }
  EXPECT_EQ(claim.held(), 0u) << what << ", " << path.name << ": a claim outlived its memory";
  return result;
}

// Runs `work` on a thread of its own, which starts with nothing kept and
// frees what it kept when it ends: afterwards the process has as much in
// flight and mapped as before.
template <class Work>
void onThreadOfItsOwn(const std::string& what, Work&& work) {
  const std::size_t inFlight = memory::memoryInFlight();
  const std::size_t mapped = memory::bigBlockBytes();
  std::thread(std::forward<Work>(work)).join();
  EXPECT_EQ(memory::memoryInFlight(), inFlight) << what;
  EXPECT_EQ(memory::bigBlockBytes(), mapped) << what << ": blocks outlived their thread";
}

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A long string with an escape every few bytes: its decoded text is built in
// the document's own blocks, several of them big.
std::string escapedString(std::size_t characters) {
  std::string text = "\"";
  for (std::size_t i = 0; i < characters; ++i) text += i % 4 == 0 ? "\\u00e9" : "x";
  return text + "\"";
}

// An array of many small objects, none of them streamed: the reader's
// pending values grow past a big block's size.
std::string manyObjects(int count) {
  std::string text = "{\"list\":0,\"all\":[";
  for (int i = 0; i < count; ++i) {
    text += (i > 0 ? "," : "") + std::string("{\"a\":") + std::to_string(i) + ",\"b\":\"\\/x\"}";
  }
  return text + "]}";
}

TEST(JsonMemoryClaims, WhatSucceedsClaimsAllItHoldsAndItsOwnersGiveItBack) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a page of 1000 records", testsupport::cataloguePage(1000)},
      {"a page of 3 records", testsupport::cataloguePage(3)},
      {"a long escaped string", escapedString(400000)},
      {"100000 objects in one array", manyObjects(100000)},
      {"10000 levels of nesting", nested(10000)},
  };
  for (const Case& c : cases) {
    for (const Path& path : kPaths) {
      onThreadOfItsOwn(c.what, [&] {
        // The second time in what the first one left kept.
        for (int round = 0; round < 2; ++round) runOnce(path, c.text, c.what);
      });
    }
  }
}

TEST(JsonMemoryClaims, EveryKindOfFailureGivesBackAllItClaimed) {
  const std::string page = testsupport::cataloguePage(40);
  struct Case {
    std::string what;
    std::string text;
  };
  std::vector<Case> cases = {
      {"one level too deep", nested(10001)},
      {"too deep inside a record", page.substr(0, page.size() - 3) + ",\"deep\":" + nested(10001) + "}]}"},
      {"a bad escape in the last record", page.substr(0, page.size() - 20) + "\\u12\"}]}"},
  };
  // Cut short, and broken by a control byte (never valid as it stands), at
  // points all through the page.
  for (std::size_t point = 1; point < page.size(); point += page.size() / 13) {
    cases.push_back({"cut at " + std::to_string(point), page.substr(0, point)});
    std::string broken = page;
    broken.insert(point, "\x01");
    cases.push_back({"a stray byte at " + std::to_string(point), broken});
  }
  for (const Case& c : cases) {
    for (const Path& path : kPaths) {
      onThreadOfItsOwn(c.what, [&] {
        EXPECT_EQ(runOnce(path, page, c.what), 1) << path.name << ": the page itself";  // leaves blocks kept
        EXPECT_EQ(runOnce(path, c.text, c.what), 0) << c.what << ", " << path.name;
      });
    }
  }
}

// Budgets from far too small to enough refuse the read at every step where
// it claims memory: the writer's buffer, the document's blocks, the reader's
// vectors, and the blocks the thread kept from its last call (dropped then).
TEST(JsonMemoryClaims, AReadTheBudgetRefusesPartWayGivesBackAllItClaimed) {
  const std::string page = testsupport::cataloguePage(1000);
  for (const Path& path : kPaths) {
    int refused = 0;
    int answered = 0;
    for (std::size_t budget = 4096; budget < 64 * page.size(); budget += budget / 3) {
      const std::string what = "a budget of " + std::to_string(budget);
      onThreadOfItsOwn(what, [&] {
        EXPECT_EQ(runOnce(path, page, what), 1) << path.name << ": with the whole budget";
        const testsupport::ScaledMemoryBudget scaled(budget);
        const int result = runOnce(path, page, what);
        EXPECT_NE(result, 0) << what << ", " << path.name << ": refused as if the page were bad";
        (result < 0 ? refused : answered) += 1;
      });
    }
    EXPECT_GT(refused, 5) << path.name;
    EXPECT_GT(answered, 0) << path.name;
  }
}

}  // namespace
