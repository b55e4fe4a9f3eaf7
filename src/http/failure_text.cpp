// SPDX-License-Identifier: MIT
#include "http/failure_text.h"

#include "text/quoted.h"

namespace vodbridge::http {

// Builds failure messages that name an address without giving away its password. passwordSpan
// supplies the begin and end offsets to cut, and text without a password comes back as it was.
// describeFailure masks before it quotes, so the offsets apply to the unescaped address.
std::string withPasswordMasked(std::string_view address) {
  std::string masked(address);
  if (auto span = passwordSpan(address)) masked.replace(span->first, span->second - span->first, "***");
  return masked;
}

std::string withProxyMasked(std::string_view text, std::string_view proxy) {
  std::string out(text);
  if (proxy.empty() || !passwordSpan(proxy)) return out;
  const std::string masked = withPasswordMasked(proxy);
  // The search resumes behind the replacement: a password that is itself "***" makes `masked`
  // equal to `proxy`, and searching from `at` again would never end.
  for (std::size_t at = out.find(proxy); at != std::string::npos; at = out.find(proxy, at + masked.size())) {
    out.replace(at, proxy.size(), masked);
  }
  return out;
}

std::string describeFailure(std::string_view word, std::string_view address, std::string_view cause) {
  std::string out;
  out.reserve(word.size() + address.size() + cause.size() + 8);
  out.append(word).push_back(' ');
  text::appendQuoted(out, withPasswordMasked(address));
  out.append(": ").append(cause);
  return out;
}

std::string describeFailure(std::string_view address, const AddressProblem& problem) {
  return describeFailure(problem.unparseable ? "parse" : "Get", address, problem.cause);
}

}  // namespace vodbridge::http
