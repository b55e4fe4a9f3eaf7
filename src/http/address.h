// SPDX-License-Identifier: MIT
#pragma once
// Reading a fetch address the way this library sends it: our own split into
// scheme, credentials, host, port and request target, and the resolution of
// redirect references.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vodbridge::http {

// An address that can be fetched (scheme http or https, with a host).
struct HttpAddress {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // as written; an IPv6 literal keeps its brackets
  std::string port;    // the digits as written, or empty for the scheme's default
  bool hasCredentials = false;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
  std::string target;    // path (or "/") and "?query" as written, fragment dropped, ' ' as %20

  // "scheme://host[:port]/": what the connection is opened to.
  std::string originUrl() const;
  // The port in use: the written one or the scheme's default.
  unsigned effectivePort() const;
};

// Why an address cannot be fetched: the operation word and the cause of the
// request failure's description text.
struct AddressProblem {
  bool unparseable = false;  // true: the word is "parse", else "Get"
  std::string cause;
};

struct AddressCheck {
  bool usable = false;
  HttpAddress address;    // when usable
  AddressProblem problem;  // when not
};

// Classifies an address: unparseable (a control byte before the fragment, a
// malformed authority or port), an unsupported or missing scheme (letters
// compared without case), no host, or usable.
AddressCheck checkAddress(std::string_view address);

// Where the password of `text` stands, if it may hold one: [begin, end).
// `text` is an address, a redirect's Location or a proxy setting, well formed
// or not, with any scheme or none ("user:password@host:port").
std::optional<std::pair<std::size_t, std::size_t>> passwordSpan(std::string_view text);

// The address as a Referer: without user, password and fragment.
std::string refererForm(std::string_view address);

// A Location value resolved against the address that answered with it, by the
// reference resolution rules of URIs (dot segments removed).
std::string resolveReference(std::string_view base, std::string_view reference);

// Host names compared without case; an IPv6 literal's brackets removed.
std::string normalizedHost(std::string_view host);

}  // namespace vodbridge::http
