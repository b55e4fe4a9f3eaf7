// SPDX-License-Identifier: MIT
// Choosing the proxy for a request from the environment's settings.
#include <gtest/gtest.h>

#include "http/proxy.h"

namespace vodbridge::http {
namespace {

TEST(ProxyChoice, ByRuleTable) {
  ProxySettings settings;
  settings.httpProxy = "127.0.0.1:3128";
  settings.httpsProxy = "https://secure.proxy:3129";
  settings.noProxy = "direct.example, .sub.example,10.0.0.0/8, 192.168.1.7 ,[2001:db8::1],ported.example:8080,"
                     "*.star.example,  ";
  struct Case {
    std::string scheme, host;
    unsigned port;
    std::string proxy;
  };
  const Case cases[] = {
      {"http", "far.example", 80, "http://127.0.0.1:3128"},  // no scheme: an http proxy
      {"https", "far.example", 443, "https://secure.proxy:3129"},
      {"http", "localhost", 80, ""},
      {"http", "LOCALHOST", 80, ""},
      {"http", "127.0.0.1", 80, ""},
      {"http", "127.9.8.7", 80, ""},
      {"http", "[::1]", 80, ""},
      {"http", "direct.example", 80, ""},
      {"http", "DIRECT.example", 80, ""},
      {"http", "www.direct.example", 80, ""},  // subdomains too
      {"http", "indirect.example", 80, "http://127.0.0.1:3128"},
      {"http", "sub.example", 80, "http://127.0.0.1:3128"},  // leading dot: subdomains only
      {"http", "a.sub.example", 80, ""},
      {"http", "a.star.example", 80, ""},
      {"http", "10.1.2.3", 80, ""},
      {"http", "11.1.2.3", 80, "http://127.0.0.1:3128"},
      {"http", "192.168.1.7", 80, ""},
      {"http", "192.168.1.8", 80, "http://127.0.0.1:3128"},
      {"http", "[2001:db8::1]", 80, ""},
      {"http", "[2001:db8::2]", 80, "http://127.0.0.1:3128"},
      {"http", "ported.example", 8080, ""},
      {"http", "ported.example", 80, "http://127.0.0.1:3128"},
      {"http", "ip6-localhost", 80, "http://127.0.0.1:3128"},  // only "localhost" by name
  };
  for (const Case& c : cases) {
    ProxyChoice choice = chooseProxy(settings, c.scheme, c.host, c.port);
    EXPECT_EQ(choice.proxy, c.proxy) << c.scheme << "://" << c.host << ":" << c.port;
    EXPECT_FALSE(choice.refusedInCgi);
  }
  settings.noProxy = "*";
  EXPECT_EQ(chooseProxy(settings, "http", "far.example", 80).proxy, "");
  EXPECT_EQ(chooseProxy(settings, "https", "far.example", 443).proxy, "");
}

TEST(ProxyChoice, CgiRefusesOnlyAnHttpProxyInUse) {
  ProxySettings settings;
  settings.httpProxy = "http://127.0.0.1:3128";
  settings.httpsProxy = "http://127.0.0.1:3129";
  settings.noProxy = "direct.example";
  settings.cgi = true;
  EXPECT_TRUE(chooseProxy(settings, "http", "far.example", 80).refusedInCgi);
  EXPECT_FALSE(chooseProxy(settings, "http", "direct.example", 80).refusedInCgi);
  EXPECT_FALSE(chooseProxy(settings, "http", "127.0.0.1", 80).refusedInCgi);
  EXPECT_EQ(chooseProxy(settings, "https", "far.example", 443).proxy, "http://127.0.0.1:3129");
  settings.httpProxy.clear();
  EXPECT_FALSE(chooseProxy(settings, "http", "far.example", 80).refusedInCgi);
}

}  // namespace
}  // namespace vodbridge::http
