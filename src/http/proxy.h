// SPDX-License-Identifier: MIT
#pragma once
// Choosing the proxy for one request from the process's proxy settings.

#include <string>
#include <string_view>

#include "process/settings.h"

namespace vodbridge::http {

struct ProxySettings {
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
  bool cgi = false;        // REQUEST_METHOD is set

  // The proxy settings of the process's settings.
  static ProxySettings fromSettings(const process::Settings& settings);
};

struct ProxyChoice {
  std::string proxy;            // a proxy URL, or empty to go direct
  bool refusedInCgi = false;    // an HTTP proxy applies, but the process runs as a CGI program
};

// The proxy for a request with `scheme` ("http" or "https") to `host` (as
// written in the address) and `port`. localhost and loopback addresses always
// go direct, and so do hosts that the no-proxy list names: "*" names all; a
// name matches itself and its subdomains, ".name" only its subdomains; IP
// addresses and CIDR ranges match literal addresses; an entry may end in
// ":port". A proxy without a scheme is an http proxy.
ProxyChoice chooseProxy(const ProxySettings& settings, std::string_view scheme, std::string_view host,
                        unsigned port);

}  // namespace vodbridge::http
