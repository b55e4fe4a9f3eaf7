// SPDX-License-Identifier: MIT
// The limits that docs/fetching.md, docs/performance.md and libvodbridge(3)
// state are the ones the client and the kept memory use: each expected text
// is written here from the constants themselves, so a changed constant
// fails this test until the documentation says the new number.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "http/fetch.h"
#include "memory/kept.h"

namespace vodbridge::http {
namespace {

// Reads the bytes of a file under VODBRIDGE_SOURCE_DIR. A file that can't be opened records a
// failure without stopping the test and gives an empty string, so the caller's own search then
// fails as well.
std::string sourceFile(const std::string& path) {
  std::ifstream in(std::string(VODBRIDGE_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "30 min", "60 s", "90 s", "250 ms": whole minutes past one minute, else
// whole seconds, else milliseconds.
std::string durationText(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  // The strict comparison keeps 60'000 ms as "60 s", while 1'800'000 ms gives "30 min". 90'000 ms
  // isn't a whole number of minutes and falls through to "90 s"; zero gives "0 s".
  if (ms > 60'000 && ms % 60'000 == 0) return std::to_string(ms / 60'000) + " min";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// Takes durations in other units, such as seconds. A milliseconds argument matches the plain
// overload equally well, and a non-template wins such a tie, so the call below doesn't recurse.
// The cast drops fractions of a millisecond.
template <class Duration>
std::string durationText(Duration duration) {
  return durationText(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
}

// "256 MiB", "1 KiB", "100 bytes".
std::string sizeText(std::size_t bytes) {
  // Zero divides evenly by everything, so it is kept out here and below and comes out as "0
  // bytes". A size that isn't whole MiB drops to the next unit: 1'572'864 gives "1536 KiB".
  if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The rows of the first table after `heading`, its head row left out: first
// cell -> the other cells.
std::map<std::string, std::vector<std::string>> tableAfter(const std::string& text, const std::string& heading) {
  std::map<std::string, std::vector<std::string>> rows;
  // The newlines on both sides make the heading match as a whole line, not as the start of a
  // longer one. They are also the 2 added below, so reading starts on the line after the heading.
  const std::size_t at = text.find("\n" + heading + "\n");
  EXPECT_NE(at, std::string::npos) << "no heading " << heading;
  if (at == std::string::npos) return rows;
  std::istringstream in(text.substr(at + heading.size() + 2));
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    // Prose between the heading and the table is skipped; once the table has begun, the first line
    // without a leading bar ends it.
    if (!line.starts_with("|")) {
      if (inTable) break;
      continue;
    }
    std::vector<std::string> cells;
    // Cells end at " |", so "| a | b |" gives "a" and "b", and text after the last bar is dropped.
    // One leading space is cut from each cell; further padding stays in it and would make a
    // comparison fail.
    for (std::size_t start = 1, end; (end = line.find(" |", start)) != std::string::npos; start = end + 2) {
      std::string cell = line.substr(start, end - start);
      cells.push_back(cell.starts_with(" ") ? cell.substr(1) : cell);
    }
    if (!inTable) {
      inTable = true;
      continue;  // the head row
    }
    // Drops the rule under the head row in both spellings: "|---|---|" holds no " |" and yields no
    // cells, while "| --- | --- |" yields cells of dashes.
    if (cells.size() < 2 || cells[0].starts_with("---")) continue;
    std::string first = cells[0];
    cells.erase(cells.begin());
    rows[first] = cells;
  }
  return rows;
}

// The .TP entries of a man page section: tag line -> the line after it.
std::map<std::string, std::string> manEntries(const std::string& page, const std::string& section) {
  std::map<std::string, std::string> entries;
  const std::size_t at = page.find("\n.SS " + section + "\n");
  EXPECT_NE(at, std::string::npos) << "no section " << section;
  if (at == std::string::npos) return entries;
  // The 5 is the length of "\n.SS ", so reading starts at the newline that ends the section line.
  // The first line is therefore empty, which does no harm because entries begin at .TP.
  std::istringstream in(page.substr(at + section.size() + 5));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line) && !line.starts_with(".SS") && !line.starts_with(".SH");) {
    lines.push_back(line);
  }
  // Written as i + 2 < size because size() - 2 would wrap around with fewer than two lines. A .TP
  // without both a tag and a text line after it is ignored.
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i] == ".TP") entries[lines[i + 1]] = lines[i + 2];
  }
  return entries;
}

TEST(DocumentedLimits, FetchingStatesTheClientsBounds) {
  const ClientLimits limits;
  const std::string slowRow = "slow transfer: fewer than " + sizeText(limits.slowMinBytes) +
                              " received in any window, once connected";
  struct Row {
    std::string bound;
    std::string value;
    std::string failureHolds;  // words of the failure column, if it quotes a cause
  };
  // The value column holds the rounded wording, the failure column the raw numbers of the error
  // text. count() is put straight before " ms", so slowWindow and wholeCall have to be durations
  // in milliseconds.
  const Row rows[] = {
      {"name lookup and TCP connection", durationText(limits.tcpConnect), ""},
      {"TLS handshake, from TCP up", durationText(limits.tlsHandshake), ""},
      {"response head, with the trailers after a chunked body", sizeText(limits.maxHead) + " (see below)",
       "`response head larger than " + std::to_string(limits.maxHead) + " bytes`"},
      {slowRow, durationText(limits.slowWindow),
       "`fewer than " + std::to_string(limits.slowMinBytes) + " bytes received in " +
           std::to_string(limits.slowWindow.count()) + " ms`"},
      {"the whole call, redirects included", durationText(limits.wholeCall),
       "`not completed within " + std::to_string(limits.wholeCall.count()) + " ms, redirects included`"},
      {"requests of one call, redirects included", std::to_string(kMaxRequests),
       "`stopped after " + std::to_string(kMaxRequests) + " redirects`"},
      {"response body (after gzip decoding)", sizeText(limits.maxBody), ""},
      {"idle connections kept per server", std::to_string(limits.pool.idlePerOrigin), ""},
      {"idle connections kept in all", std::to_string(limits.pool.idleTotal), ""},
      {"idle time of a kept connection", durationText(limits.pool.maxIdle), ""},
  };
  const auto table = tableAfter(sourceFile("docs/fetching.md"), "## Time and size bounds");
  for (const Row& row : rows) {
    auto found = table.find(row.bound);
    // A missing bound is reported and the loop goes on, so one run names every row that is absent.
    if (found == table.end()) {
      ADD_FAILURE() << "docs/fetching.md has no bound \"" << row.bound << "\"";
      continue;
    }
    // Fatal, because the next two checks index both cells.
    ASSERT_EQ(found->second.size(), 2u) << row.bound;
    EXPECT_EQ(found->second[0], row.value) << row.bound;
    // An empty failureHolds is found at position 0 of any text, so rows without a quoted cause
    // pass here.
    EXPECT_NE(found->second[1].find(row.failureHolds), std::string::npos)
        << row.bound << ": the failure column does not hold " << row.failureHolds;
  }
  // The loop shows that each expected row is in the table; equal sizes then show that the table
  // has no others.
  EXPECT_EQ(table.size(), std::size(rows)) << "a bound in docs/fetching.md that this test does not know";
}

TEST(DocumentedLimits, TheManPageStatesTheClientsBounds) {
  const ClientLimits limits;
  const std::map<std::string, std::string> expected = {
      {"name lookup and TCP connection", durationText(limits.tcpConnect)},
      {"TLS handshake", durationText(limits.tlsHandshake)},
      {"response head, with the trailers of a chunked body", sizeText(limits.maxHead)},
      {"slow transfer", "fewer than " + sizeText(limits.slowMinBytes) + " received in any " +
                            durationText(limits.slowWindow)},
      {"the whole call, redirects included",
       durationText(limits.wholeCall) + ", at most " + std::to_string(kMaxRequests) + " requests"},
      {"response body after gzip decoding", sizeText(limits.maxBody)},
  };
  const auto entries = manEntries(sourceFile("man/libvodbridge.3.in"), "Bounds");
  for (const auto& [bound, value] : expected) {
    auto found = entries.find(bound);
    if (found == entries.end()) {
      ADD_FAILURE() << "libvodbridge(3) has no bound \"" << bound << "\"";
      continue;
    }
    // A prefix is enough: the man page line may go on after the value, for instance with an
    // explanation.
    EXPECT_TRUE(found->second.starts_with(value)) << bound << ": \"" << found->second << "\", not " << value;
  }
  EXPECT_EQ(entries.size(), expected.size()) << "a bound in libvodbridge(3) that this test does not know";
}

// Sentences that repeat a limit elsewhere in the manual.
TEST(DocumentedLimits, TheManualRepeatsThemRightly) {
  const ClientLimits limits;
  struct Sentence {
    std::string file;
    std::string words;
  };
  // The words are matched as they stand in the Markdown source, bold marks and backquotes
  // included.
  const Sentence sentences[] = {
      {"docs/performance.md", "at most **" + sizeText(memory::kThreadLimit) + " per thread**"},
      {"docs/performance.md", "at most **" + sizeText(memory::kProcessLimit) + " across all threads**"},
      {"docs/performance.md", "the idle cap (" + std::to_string(limits.pool.idlePerOrigin) + " per server)"},
      {"docs/trace.md", "the " + std::to_string(limits.pool.idlePerOrigin) + " idle connections kept per server"},
      {"docs/trace.md", "`hop` (1 to " + std::to_string(kMaxRequests) + ")"},
      {"docs/trace.md", "over " + sizeText(limits.maxBody)},
      {"docs/trace.md", "a handshake over " + durationText(limits.tlsHandshake)},
  };
  for (const Sentence& sentence : sentences) {
    std::string text = sourceFile(sentence.file);
    // Each pass replaces one newline, so the loop ends. A phrase broken across two lines is then
    // found, provided the second isn't indented, which would leave more than one space.
    for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text[at] = ' ';  // a sentence may wrap
    EXPECT_NE(text.find(sentence.words), std::string::npos) << sentence.file << " does not say " << sentence.words;
  }
}

}  // namespace
}  // namespace vodbridge::http
