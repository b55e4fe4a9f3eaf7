#include "http/failure_text.h"

#include <cstdio>

#include "text/printable.h"
#include "text/utf8.h"

namespace vodbridge {
namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// `text` in double quotes, with backslash escapes for '"', '\\', bytes that
// are not UTF-8 and characters that are not printable.
void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  char escape[12];
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const int length = text::utf8Length(text.data() + i, text.data() + text.size());
      const char32_t codePoint = length == 0 ? 0 : text::utf8CodePoint(text.data() + i, length);
      if (length == 0) {
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        out.append(escape);
      } else if (!text::isPrintable(codePoint)) {
        std::snprintf(escape, sizeof escape, codePoint > 0xffff ? "\\U%08x" : "\\u%04x",
                      static_cast<unsigned>(codePoint));
        out.append(escape);
        i += length - 1;
      } else {
        out.append(text.substr(i, length));
        i += length - 1;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\a': out.append("\\a"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\v': out.append("\\v"); break;
      default:
        if (isControl(c)) {
          std::snprintf(escape, sizeof escape, "\\x%02x", c);
          out.append(escape);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string withPasswordMasked(std::string_view address) {
  std::string masked(address);
  if (auto span = passwordSpan(address)) masked.replace(span->first, span->second - span->first, "***");
  return masked;
}

std::string withProxyPasswordMasked(std::string_view proxy) {
  std::string masked(proxy);
  if (auto span = proxyPasswordSpan(proxy)) masked.replace(span->first, span->second - span->first, "***");
  return masked;
}

std::string withProxyMasked(std::string_view text, std::string_view proxy) {
  std::string out(text);
  if (proxy.empty() || !proxyPasswordSpan(proxy)) return out;
  const std::string masked = withProxyPasswordMasked(proxy);
  for (std::size_t at = out.find(proxy); at != std::string::npos; at = out.find(proxy, at + masked.size())) {
    out.replace(at, proxy.size(), masked);
  }
  return out;
}

std::string describeFailure(std::string_view word, std::string_view address, std::string_view cause) {
  std::string out;
  out.reserve(word.size() + address.size() + cause.size() + 8);
  out.append(word).push_back(' ');
  appendQuoted(out, withPasswordMasked(address));
  out.append(": ").append(cause);
  return out;
}

std::string describeFailure(std::string_view address, const AddressProblem& problem) {
  return describeFailure(problem.unparseable ? "parse" : "Get", address, problem.cause);
}

}  // namespace vodbridge
