// SPDX-License-Identifier: MIT
// Address classification and failure descriptions on any bytes (no network:
// nothing here fetches). A usable address is well formed; an unusable one is
// described as `<word> "<address>": <cause>`, with the address quoted so that
// it reads back exactly and no control byte shows raw.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/address.h"
#include "http/failure_text.h"
#include "fuzz_check.h"

namespace {

using vodbridge::fuzz::require;

bool hasControlByte(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The address without its fragment, which is never sent.
std::string_view withoutFragment(std::string_view address) { return address.substr(0, address.find('#')); }

void appendUtf8(std::string& out, unsigned codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xc0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xe0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  }
}

// Reads back the quoted text at the start of `text` (backslash escapes
// \" \\ \a \b \f \n \r \t \v \xHH \uHHHH \UHHHHHHHH); sets `rest` to what follows.
std::optional<std::string> unquote(std::string_view text, std::string_view& rest) {
  if (text.empty() || text[0] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      rest = text.substr(i + 1);
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    const std::string_view simple = "\"\"\\\\a\ab\bf\fn\nr\rt\tv\v";
    if (const std::size_t at = simple.find(text[i]); at != std::string_view::npos && at % 2 == 0) {
      out += simple[at + 1];
    } else if (text[i] == 'x' || text[i] == 'u' || text[i] == 'U') {
      const std::size_t digits = text[i] == 'x' ? 2 : text[i] == 'u' ? 4 : 8;
      if (i + digits >= text.size()) return std::nullopt;
      const unsigned value = std::stoul(std::string(text.substr(i + 1, digits)), nullptr, 16);
      if (text[i] == 'x') {
        out += static_cast<char>(value);
      } else {
        appendUtf8(out, value);
      }
      i += digits;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void checkDescription(std::string_view address, std::string_view word, std::string_view cause) {
  const std::string description = vodbridge::http::describeFailure(word, address, cause);
  require(!hasControlByte(description) || hasControlByte(cause), "no raw control byte in a description");
  require(description.starts_with(std::string(word) + " "), "a description starts with its word");
  std::string_view rest;
  const auto quoted = unquote(std::string_view(description).substr(word.size() + 1), rest);
  require(quoted.has_value(), "the address is quoted");
  require(rest == ": " + std::string(cause), "the cause follows the quoted address");
  // Without user information there is no password to mask.
  if (address.find('@') == std::string_view::npos) {
    require(*quoted == address, "the quoted address reads back as it was");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const vodbridge::http::AddressCheck check = vodbridge::http::checkAddress(input);
  if (check.usable) {
    const vodbridge::http::HttpAddress& a = check.address;
    require(!hasControlByte(withoutFragment(input)), "an address with a control byte is never usable");
    require(a.scheme == "http" || a.scheme == "https", "usable means http or https");
    require(!a.host.empty(), "usable means a host");
    require(a.target.starts_with('/'), "the request target is a path");
    require(a.target.find_first_of(" #") == std::string::npos, "no space or fragment in the target");
    require(a.effectivePort() <= 65535, "the port fits TCP");
    require(vodbridge::http::checkAddress(a.originUrl()).usable, "the origin is itself usable");
    const std::string referer = vodbridge::http::refererForm(input);
    require(referer.find('#') == std::string::npos, "no fragment in a Referer");
  } else {
    require(!check.problem.cause.empty(), "an unusable address has a cause");
    if (hasControlByte(withoutFragment(input))) {
      require(check.problem.unparseable, "a control byte before the fragment is a parse failure");
    }
    checkDescription(input, check.problem.unparseable ? "parse" : "Get", check.problem.cause);
  }
  checkDescription(input, "Get", "stopped after 10 redirects");

  // The input as a redirect reference, against a fixed base and against
  // its own first line.
  const std::string_view base = "http://user:pw@h.example:8080/a/b/c?q=1#f";
  (void)vodbridge::http::resolveReference(base, input);
  if (const std::size_t newline = input.find('\n'); newline != std::string_view::npos) {
    (void)vodbridge::http::resolveReference(input.substr(0, newline), input.substr(newline + 1));
  }
  return 0;
}
