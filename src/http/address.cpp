// SPDX-License-Identifier: MIT
#include "http/address.h"

#include <algorithm>
#include <vector>

#include "text/ascii.h"
#include "text/hex.h"

namespace vodbridge::http {
namespace {

using text::isAlpha;
using text::isControl;
using text::isDigit;
using text::lowered;

// Length of the scheme that `text` begins with (the letters before the ':'),
// or 0 when it begins with none.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    // The first ':' ends the scheme whatever follows it, so "localhost:80" reads as scheme
    // "localhost" with path "80".
    if (c == ':') return i;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// The generic components of a URI reference; absent ones are nullopt.
struct Components {
  // The views point into the text given to split(), which must outlive them. A component that is
  // present but empty differs from an absent one: "a?" has an empty query, "a" has none.
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Components split(std::string_view text) {
  Components parts;
  if (std::size_t length = schemeLength(text); length > 0) {
    parts.scheme = text.substr(0, length);
    text.remove_prefix(length + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    // An authority that no delimiter ends runs to the end of the text; min() turns npos into that
    // length.
    std::size_t end = std::min(text.find_first_of("/?#"), text.size());
    parts.authority = text.substr(0, end);
    text.remove_prefix(end);
  }
  // The fragment comes off before the query is looked for, so a '?' behind the '#' stays in the
  // fragment: "a#b?c" gives path "a", fragment "b?c" and no query.
  std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  std::size_t question = text.find('?');
  if (question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  parts.path = text;
  return parts;
}

// The path is passed separately so that callers can put in a rewritten one. Delimiters follow
// presence, not content, so an empty query keeps its '?'.
std::string join(const Components& parts, std::string_view path) {
  std::string out;
  if (parts.scheme) out.append(*parts.scheme).push_back(':');
  if (parts.authority) out.append("//").append(*parts.authority);
  out.append(path);
  if (parts.query) out.append("?").append(*parts.query);
  if (parts.fragment) out.append("#").append(*parts.fragment);
  return out;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A missing digit counts as invalid, so a text ending in "%4" is refused. "%41" gives 4 * 16 +
    // 1 = 65, the letter 'A'.
    int high = i + 1 < text.size() ? text::hexDigitValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? text::hexDigitValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

AddressProblem unparseable(std::string cause) { return {true, std::move(cause)}; }
AddressProblem unusable(std::string cause) { return {false, std::move(cause)}; }

// Splits "userinfo@host:port" into `address`; a problem when malformed.
std::optional<AddressProblem> readAuthority(std::string_view authority, HttpAddress& address) {
  // The last '@' ends the user information, so a raw '@' may stand inside it: "a@b:c@h" gives user
  // "a@b", password "c" and host "h".
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    std::size_t colon = userinfo.find(':');
    // Without a ':' the count is npos, which takes the whole user information as the user and
    // leaves the password empty.
    auto user = percentDecoded(userinfo.substr(0, colon));
    auto password = percentDecoded(colon == std::string_view::npos ? std::string_view()
                                                                    : userinfo.substr(colon + 1));
    if (!user || !password) return unparseable("invalid percent escape in user information");
    address.hasCredentials = true;
    address.user = std::move(*user);
    address.password = std::move(*password);
  }
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  // The colons inside a bracketed IPv6 literal must not be taken for the port separator.
  // "[::1]:80" gives host "[::1]" and port "80".
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return unparseable("missing ']' in host");
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return unparseable("invalid text after IPv6 address in host");
      hasPort = true;
      port = rest.substr(1);
    }
  } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    hasPort = true;
    port = authority.substr(colon + 1);
  }
  if (hasPort) {
    // An empty port, as in "h:", passes and later means the scheme's default. The length is tested
    // before the conversion, so std::stoul sees at most five digits and cannot overflow; 65535
    // passes and 65536 does not.
    bool digits = std::all_of(port.begin(), port.end(), isDigit);
    if (!digits || port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) {
      return unparseable("invalid port \":" + std::string(port) + "\" after host");
    }
  }
  for (char c : host) {
    if (c == ' ' || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
      return unparseable(std::string("invalid character \"") + c + "\" in host name");
    }
  }
  address.host = std::string(host);
  address.port = std::string(port);
  return std::nullopt;
}

std::string requestTarget(const Components& parts) {
  std::string target;
  std::string_view path = parts.path.empty() ? std::string_view("/") : parts.path;
  target.reserve(path.size() + (parts.query ? parts.query->size() + 1 : 0));
  auto append = [&target](std::string_view piece) {
    for (char c : piece) {
      if (c == ' ') {
        target.append("%20");  // a raw space would end the request line early
      } else {
        target.push_back(c);
      }
    }
  };
  append(path);
  if (parts.query) {
    target.push_back('?');
    append(*parts.query);
  }
  return target;
}


// Removes "." and ".." segments from a path.
std::string withoutDotSegments(std::string_view path) {
  // Works as a stack: "/a/b/../c" pushes "a" and "b", pops "b" and pushes "c", giving "/a/c".
  // Empty segments are pushed like others, so doubled slashes survive.
  std::vector<std::string_view> segments;
  bool absolute = path.starts_with('/');
  if (absolute) path.remove_prefix(1);
  bool trailingSlash = false;
  while (true) {
    std::size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
      // A path that ends in a dot segment names a directory and keeps its slash: "/a/b/.." becomes
      // "/a/". A later ordinary segment clears the flag.
      trailingSlash = true;
    } else if (segment == ".") {
      trailingSlash = true;
    } else {
      segments.push_back(segment);
      trailingSlash = false;
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(segments[i]);
  }
  // An empty result stays empty, since adding a slash would make a relative path absolute.
  if (trailingSlash && !out.empty() && out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> passwordSpan(std::string_view text) {
  // Whatever a reader could take for the password is hidden, also where the
  // text is no well-formed address: blanks or junk before it, no scheme
  // (a proxy setting), any scheme, or a password holding a raw '/', '?',
  // '#' or '@'.
  std::size_t start = std::min(text.find_first_not_of(" \t\n\r\v\f"), text.size());
  const std::size_t lastAt = text.rfind('@');
  if (lastAt == std::string_view::npos || lastAt < start) return std::nullopt;
  // npos is never below lastAt, so this one comparison also covers a text without "://".
  if (const std::size_t separator = text.find("://", start); separator < lastAt) {
    start = separator + 3;
  } else if (text.substr(start, 2) == "//") {
    start += 2;  // a reference without a scheme
  }
  // The user information ends at the last '@' before the path, query or
  // fragment. Where there is none, a password that holds one of their
  // delimiters runs to the last '@' of all, unless what follows the ':' is
  // a port and a path.
  const std::size_t stop = std::min(text.find_first_of("/?#\\", start), text.size());
  std::size_t at = text.substr(0, stop).rfind('@');
  const bool withinAuthority = at != std::string_view::npos && at >= start;
  if (!withinAuthority) at = lastAt;
  const std::size_t colon = text.substr(0, std::min(at, stop)).find(':', start);
  if (colon == std::string_view::npos) return std::nullopt;
  if (!withinAuthority && stop < text.size() && text[stop] == '/') {
    const std::string_view port = text.substr(colon + 1, stop - colon - 1);
    if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos) {
      return std::nullopt;
    }
  }
  // An empty password gives an empty span, not nullopt: "u:@h" yields (2, 2).
  return std::make_pair(colon + 1, at);
}

std::string HttpAddress::originUrl() const {
  std::string url = scheme + "://" + host;
  if (!port.empty()) url.append(":").append(port);
  url.push_back('/');
  return url;
}

unsigned HttpAddress::effectivePort() const {
  // The empty port is handled first because std::stoul throws on an empty string. The conversion
  // relies on the digits and range that readAuthority() has checked.
  if (port.empty()) return scheme == "https" ? 443 : 80;
  return static_cast<unsigned>(std::stoul(port));
}

AddressCheck checkAddress(std::string_view text) {
  AddressCheck check;
  // The fragment is never sent, so what it holds does not matter.
  std::string_view sent = text.substr(0, text.find('#'));
  if (std::any_of(sent.begin(), sent.end(), isControl)) {
    check.problem = unparseable("invalid control character in address");
    return check;
  }
  Components parts = split(text);
  if (!parts.scheme) {
    check.problem = unusable("unsupported protocol scheme \"\"");
    return check;
  }
  if (parts.authority) {
    if (auto problem = readAuthority(*parts.authority, check.address)) {
      check.problem = std::move(*problem);
      return check;
    }
  }
  std::string scheme = lowered(*parts.scheme);
  if (scheme != "http" && scheme != "https") {
    check.problem = unusable("unsupported protocol scheme \"" + scheme + "\"");
    return check;
  }
  if (check.address.host.empty()) {
    check.problem = unusable("http: no Host in request URL");
    return check;
  }
  check.address.scheme = std::move(scheme);
  check.address.target = requestTarget(parts);
  check.usable = true;
  return check;
}

std::string refererForm(std::string_view address) {
  Components parts = split(address);
  std::string_view authority;
  if (parts.authority) {
    authority = *parts.authority;
    // Cuts at the last '@', as readAuthority() does, so no part of a password holding a raw '@' is
    // left in front of the host.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    parts.authority = authority;
  }
  parts.fragment.reset();
  return join(parts, parts.path);
}

std::string resolveReference(std::string_view base, std::string_view reference) {
  Components ref = split(reference);
  if (ref.scheme || ref.authority) {
    // A reference such as "//h/x" replaces the authority and everything after it, taking only the
    // scheme from the base.
    if (!ref.scheme) ref.scheme = split(base).scheme;
    return join(ref, withoutDotSegments(ref.path));
  }
  Components target = split(base);
  // The base's fragment is never inherited, even when the reference has none.
  target.fragment = ref.fragment;
  if (ref.path.empty()) {
    // "?q" keeps the base's path and replaces its query; a reference with neither path nor query
    // keeps both.
    if (ref.query) target.query = ref.query;
    return join(target, target.path);
  }
  target.query = ref.query;
  if (ref.path.starts_with('/')) return join(target, withoutDotSegments(ref.path));
  std::string merged;
  if (target.authority && target.path.empty()) {
    merged = "/";
  } else {
    std::size_t slash = target.path.rfind('/');
    // Keeps the base's path through its last slash. For base path "/a/b" and reference "../c" the
    // merged path is "/a/../c", which reduces to "/c".
    if (slash != std::string_view::npos) merged = std::string(target.path.substr(0, slash + 1));
  }
  merged.append(ref.path);
  return join(target, withoutDotSegments(merged));
}

std::string normalizedHost(std::string_view host) {
  // Brackets come off only as a pair, and the size test keeps front() and back() off an empty
  // view. "[::1]" and "::1" then compare equal.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return lowered(host);
}

}  // namespace vodbridge::http
