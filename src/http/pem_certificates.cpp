// SPDX-License-Identifier: MIT
#include "http/pem_certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "text/base64.h"

namespace vodbridge::http {
namespace {

// OpenSSL's reader takes a line at most this long at a time: the rest of a
// longer one is its next line.
constexpr std::size_t kReaderLine = 254;
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isCertificateName(std::string_view name) { return name == "CERTIFICATE" || name == "X509 CERTIFICATE"; }

constexpr std::array<bool, 256> kBase64Letters = [] {
  std::array<bool, 256> letters{};
  for (unsigned char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")) {
    letters[c] = true;
  }
  return letters;
}();

bool allBase64Letters(std::string_view text) {
  bool all = true;
  for (char c : text) all &= kBase64Letters[static_cast<unsigned char>(c)];
  return all;
}

// A line as the reader compares it: without the blanks, control characters
// and (taken as signed, as the reader does) bytes from 0x80 at its end.
std::string_view stripped(std::string_view line) {
  while (!line.empty() && static_cast<signed char>(line.back()) <= ' ') line.remove_suffix(1);
  return line;
}

bool decodeBase64(std::string_view text, std::string& out) {
  out.resize(text::base64::decodedCapacity(text.size()));
  std::optional<std::size_t> written = text::base64::decode(text, reinterpret_cast<unsigned char*>(out.data()));
  if (!written) return false;
  out.resize(*written);
  return true;
}

int noPassword(char*, int, int, void*) { return 0; }  // an encrypted block fails, and no one is asked

// The text line by line as the reader gets it from a file: cut where it
// cuts lines, and each line ending at its first NUL byte (the reader takes
// the C string that fgets filled in; an empty one reads as the file's end).
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool done() const { return at_ == text_.size(); }
  std::size_t at() const { return at_; }
  // Whether the last line ended at a NUL byte, and text follows.
  bool lastCut() const { return lastCut_; }
  std::string_view next() {
    std::size_t length = std::min(text_.size() - at_, kReaderLine);
    const void* newline = std::memchr(text_.data() + at_, '\n', length);
    if (newline != nullptr)
      length = static_cast<std::size_t>(static_cast<const char*>(newline) - (text_.data() + at_)) + 1;
    std::string_view line = text_.substr(at_, length);
    at_ += length;
    const std::size_t nul = line.find('\0');
    lastCut_ = nul != std::string_view::npos && nul > 0;
    if (nul == 0) at_ = text_.size();
    return line.substr(0, nul);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool lastCut_ = false;
};

// `block` with each line as the reader sees it, for a reader of memory,
// which takes NUL bytes as they come.
std::string asReadFromAFile(std::string_view block) {
  std::string seen;
  Lines lines(block);
  while (!lines.done()) {
    seen.append(lines.next());
    if (lines.lastCut()) seen.push_back('\n');
  }
  return seen;
}

// What OpenSSL allocated, freed also when a taker throws.
struct OpenSslFree {
  void operator()(void* bytes) const { OPENSSL_free(bytes); }
};
using OpenSslBytes = std::unique_ptr<void, OpenSslFree>;

bool takeDer(const unsigned char* data, long length, const CertificateTaker& take) {
  return take(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
}

enum class Outcome { kGoOn, kStop };

// One block from its BEGIN line to the end of the text, handed to the reader
// itself: for the rare blocks the quick way below does not settle (headers,
// blank lines, letters outside Base64, a missing or odd END line).
Outcome readBlockSlowly(std::string_view block, bool certificate, const CertificateTaker& take) {
  BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
  if (bio == nullptr) return Outcome::kStop;
  ERR_set_mark();
  unsigned char* data = nullptr;
  long length = 0;
  char* name = nullptr;
  char* header = nullptr;
  bool read = certificate
                  ? PEM_bytes_read_bio(&data, &length, &name, PEM_STRING_X509, bio, &noPassword, nullptr) == 1
                  : PEM_read_bio(bio, &name, &header, &data, &length) == 1;
  ERR_pop_to_mark();
  BIO_free(bio);
  const OpenSslBytes ownedName(name), ownedHeader(header), ownedData(data);
  if (!read || (certificate && !takeDer(data, length, take))) return Outcome::kStop;
  return Outcome::kGoOn;
}

}  // namespace

void forEachPemCertificate(std::string_view text, const CertificateTaker& take) {
  Lines lines(text);
  std::string base64;
  std::string der;
  while (!lines.done()) {
    // The BEGIN line. The reader drops a byte-order mark from the first
    // line it reads in search of one.
    std::size_t beginAt = lines.at();
    std::string_view line = lines.next();
    if (line.starts_with(kByteOrderMark) && line.size() > kByteOrderMark.size())
      line.remove_prefix(kByteOrderMark.size());
    for (;;) {
      std::string_view begin = stripped(line);
      if (begin.starts_with(kBegin) && begin.size() >= kBegin.size() + kDashes.size() && begin.ends_with(kDashes))
        break;
      if (lines.done()) return;
      beginAt = lines.at();
      line = lines.next();
    }
    const std::string_view beginLine = stripped(line);
    std::string_view name = beginLine.substr(kBegin.size(), beginLine.size() - kBegin.size() - kDashes.size());
    const bool certificate = isCertificateName(name);

    // Its Base64 lines, up to the END line.
    base64.clear();
    bool plain = true;
    bool ended = false;
    while (!lines.done()) {
      std::string_view raw = lines.next();
      std::string_view body = stripped(raw);
      if (raw.find(':') != std::string_view::npos) plain = false;
      if (body.starts_with(kEnd)) {
        std::string_view after = body.substr(kEnd.size());
        if (!after.starts_with(name) || after.substr(name.size()) != kDashes) plain = false;
        ended = true;
        break;
      }
      if (body.empty() || !allBase64Letters(body)) plain = false;
      if (plain) base64.append(body);
    }
    if (plain && ended && decodeBase64(base64, der)) {
      if (certificate && !take(der)) return;
      continue;
    }
    const std::string block = asReadFromAFile(text.substr(beginAt, (ended ? lines.at() : text.size()) - beginAt));
    if (readBlockSlowly(block, certificate, take) == Outcome::kStop) return;
  }
}

void forEachPemCertificate(BIO* stream, const CertificateTaker& take) {
  for (;;) {
    unsigned char* data = nullptr;
    long length = 0;
    ERR_set_mark();
    const bool read =
        PEM_bytes_read_bio(&data, &length, nullptr, PEM_STRING_X509, stream, &noPassword, nullptr) == 1;
    ERR_pop_to_mark();
    if (!read) return;
    const OpenSslBytes owned(data);
    if (!takeDer(data, length, take)) return;
  }
}

}  // namespace vodbridge::http
