// SPDX-License-Identifier: MIT
#include "http/proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <optional>

#include "http/address.h"
#include "text/ascii.h"
#include "text/trim.h"

namespace vodbridge::http {
namespace {

// Decides whether a request goes through a proxy and which one. chooseProxy() picks the setting
// for the scheme, then goesDirect() looks for a reason to bypass it: a loopback host, or an entry
// of the comma-separated no-proxy list that entryMatches() accepts. Addresses are compared as
// parsed bytes, so different spellings of one IPv6 address are equal, and names as normalized
// text. An entry that cannot be understood matches nothing, which leaves the proxy in use.
struct IpAddress {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  std::size_t size() const { return family == AF_INET ? 4 : 16; }
};

// inet_pton needs a terminated string, hence the copy. An IPv4 address fills the first 4 bytes
// only, so comparisons go by size().
std::optional<IpAddress> parseIp(std::string_view text) {
  std::string literal(text);
  IpAddress ip;
  if (inet_pton(AF_INET, literal.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, literal.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

bool isLoopback(const IpAddress& ip) {
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  static constexpr std::array<unsigned char, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
  return ip.bytes == kLoopback6;
}

bool inRange(const IpAddress& ip, std::string_view cidr) {
  std::size_t slash = cidr.find('/');
  auto network = parseIp(cidr.substr(0, slash));
  std::string_view bitsText = cidr.substr(slash + 1);
  // At most three digits keep `bits` below 1000, so the sum cannot overflow.
  if (!network || network->family != ip.family || bitsText.empty() || bitsText.size() > 3) return false;
  unsigned bits = 0;
  for (char c : bitsText) {
    if (!text::isDigit(c)) return false;
    bits = bits * 10 + static_cast<unsigned>(c - '0');
  }
  if (bits > ip.size() * 8) return false;
  for (std::size_t i = 0; i < ip.size() && bits > 0; ++i) {
    unsigned take = bits >= 8 ? 8 : bits;
    auto mask = static_cast<unsigned char>(0xff << (8 - take));
    if ((ip.bytes[i] & mask) != (network->bytes[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

// One entry of the no-proxy list against the request's host and port.
bool entryMatches(std::string_view entry, const std::string& host, const std::optional<IpAddress>& hostIp,
                  unsigned port) {
  std::string_view entryHost = entry;
  std::string_view entryPort;
  // Brackets set an IPv6 address apart from its port: [::1]:8080 gives ::1 and 8080.
  if (entry.starts_with('[')) {
    std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    entryHost = entry.substr(1, close - 1);
    if (entry.size() > close + 1) {
      if (entry[close + 1] != ':') return false;
      entryPort = entry.substr(close + 2);
    }
  } else if (std::size_t colon = entry.rfind(':');
             colon != std::string_view::npos && entry.find(':') == colon) {
    entryHost = entry.substr(0, colon);  // one colon: host:port (more: an IPv6 address)
    entryPort = entry.substr(colon + 1);
  }
  // Compared as text, so 080 does not match port 80; an entry without a port matches every port.
  if (!entryPort.empty() && entryPort != std::to_string(port)) return false;
  // Ranges and addresses apply only to a host written as an address; names are not resolved here.
  if (entryHost.find('/') != std::string_view::npos) return hostIp && inRange(*hostIp, entryHost);
  if (auto entryIp = parseIp(entryHost)) {
    return hostIp && hostIp->family == entryIp->family &&
           std::memcmp(hostIp->bytes.data(), entryIp->bytes.data(), hostIp->size()) == 0;
  }
  std::string name = normalizedHost(entryHost);
  // Leaves the dot in place: *.example.com becomes .example.com, which matches a.example.com but
  // not example.com itself.
  if (name.starts_with("*.")) name.erase(0, 1);
  // Also keeps front() below from being called on an empty string.
  if (name.empty()) return false;
  if (name.front() == '.') return host.size() > name.size() && host.ends_with(name);
  // A bare name matches itself and its subdomains. The dot check lets example.com match
  // a.example.com but not badexample.com.
  return host == name || (host.size() > name.size() && host.ends_with(name) &&
                          host[host.size() - name.size() - 1] == '.');
}

bool goesDirect(const ProxySettings& settings, std::string_view writtenHost, unsigned port) {
  std::string host = normalizedHost(writtenHost);
  if (host == "localhost") return true;
  std::optional<IpAddress> hostIp = parseIp(host);
  if (hostIp && isLoopback(*hostIp)) return true;
  std::string_view list = settings.noProxy;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view entry = text::trimmed(list.substr(0, comma));
    // Moves on before the entry is judged, so that blank entries, as in "a,,b", are passed over
    // without stalling the loop.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entryMatches(entry, host, hostIp, port)) return true;
  }
  return false;
}

}  // namespace

// The values are given by position, so their order must follow that of ProxySettings.
ProxySettings ProxySettings::fromSettings(const process::Settings& settings) {
  return {settings.httpProxy, settings.httpsProxy, settings.noProxy, settings.cgi};
}

ProxyChoice chooseProxy(const ProxySettings& settings, std::string_view scheme, std::string_view host,
                        unsigned port) {
  // Any scheme other than https uses the http setting.
  const std::string& configured = scheme == "https" ? settings.httpsProxy : settings.httpProxy;
  ProxyChoice choice;
  if (configured.empty() || goesDirect(settings, host, port)) return choice;
  // Comes after the bypass check, so a host that goes direct is not reported as refused. The https
  // setting still applies under CGI.
  if (scheme == "http" && settings.cgi) {
    choice.refusedInCgi = true;
    return choice;
  }
  choice.proxy = configured.find("://") == std::string::npos ? "http://" + configured : configured;
  return choice;
}

}  // namespace vodbridge::http
