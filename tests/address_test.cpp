// Address classification, failure texts, redirect resolution, proxy choice
// and the idle-handle pool, without any network traffic.
#include <gtest/gtest.h>

#include <thread>

#include "address.h"
#include "fetch.h"
#include "http_pool.h"
#include "proxy.h"

namespace vodbridge {
namespace {

// Both failure tests compare whole messages, so description holds the verb, the quoted address and
// the cause, with no partial matching.
struct DescriptionCase {
  std::string address;
  std::string description;
};

// fetch() of an address that cannot be used fails before any network work,
// with these exact texts.
TEST(FailureDescription, UnusableAddresses) {
  const DescriptionCase cases[] = {
      {"", R"(Get "": unsupported protocol scheme "")"},
      {"?ac=videolist&t=1", R"(Get "?ac=videolist&t=1": unsupported protocol scheme "")"},
      {"example.com/x", R"(Get "example.com/x": unsupported protocol scheme "")"},
      {"//host/x", R"(Get "//host/x": unsupported protocol scheme "")"},
      {":foo", R"(Get ":foo": unsupported protocol scheme "")"},
      {"ftp://h/", R"(Get "ftp://h/": unsupported protocol scheme "ftp")"},
      {"FTP://h/", R"(Get "FTP://h/": unsupported protocol scheme "ftp")"},
      {"file:///etc/passwd", R"(Get "file:///etc/passwd": unsupported protocol scheme "file")"},
      {"localhost:8080/x", R"(Get "localhost:8080/x": unsupported protocol scheme "localhost")"},
      {"http://", R"(Get "http://": http: no Host in request URL)"},
      {"http:///x", R"(Get "http:///x": http: no Host in request URL)"},
      {"http:/x", R"(Get "http:/x": http: no Host in request URL)"},
      {"https:x", R"(Get "https:x": http: no Host in request URL)"},
      {"http://user:secret@/x", R"(Get "http://user:***@/x": http: no Host in request URL)"},
      {"http://h:abc/", R"(parse "http://h:abc/": invalid port ":abc" after host)"},
      {"http://h:99999/", R"(parse "http://h:99999/": invalid port ":99999" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://h\x01/", R"(parse "http://h\x01/": invalid control character in address)"},
      {"http://h/a\tb", R"(parse "http://h/a\tb": invalid control character in address)"},
      {"http://h/\n", R"(parse "http://h/\n": invalid control character in address)"},
      {"http://u:pw@h/\x7f", R"(parse "http://u:***@h/\x7f": invalid control character in address)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://u:%zz@h/", R"(parse "http://u:***@h/": invalid percent escape in user information)"},
  };
  for (const DescriptionCase& c : cases) {
    // The failure comes back as a status plus text, and the body must stay empty, so a caller
    // can't take the message for content.
    FetchResult result = fetch(c.address);
    EXPECT_EQ(result.status, FetchResult::Status::kRequestFailed) << c.address;
    EXPECT_EQ(result.description, c.description) << c.address;
    EXPECT_TRUE(result.body.empty());
  }
}

// Calls describeFailure directly with a fixed cause, so quoting and masking are checked apart from
// address classification; several of these addresses are usable ones that fetch() would really
// request.
TEST(FailureDescription, QuotingAndPasswordMasking) {
  const DescriptionCase cases[] = {
      {R"(http://h/"q"\x)", R"(Get "http://h/\"q\"\\x": cause)"},
      {"http://h/caf\xc3\xa9", "Get \"http://h/caf\xc3\xa9\": cause"},  // printable UTF-8 stays
      {"http://h/\xff\xfe", R"(Get "http://h/\xff\xfe": cause)"},         // not UTF-8
      {"http://h/\xc2\x85", R"(Get "http://h/\u0085": cause)"},           // a C1 control
      {"http://h/\x1b[0m", R"(Get "http://h/\x1b[0m": cause)"},
      {"http://user:pa:ss@h/", R"(Get "http://user:***@h/": cause)"},
      {"http://user:@h/", R"(Get "http://user:***@h/": cause)"},
      {"http://user@h/", R"(Get "http://user@h/": cause)"},
      {"https://a@b:c@h:1/p?x=y:z@w", R"(Get "https://a@b:***@h:1/p?x=y:z@w": cause)"},
      {"http://h/p?u=a:b@c", R"(Get "http://h/p?u=a:b@c": cause)"},
  };
  for (const DescriptionCase& c : cases) {
    EXPECT_EQ(describeFailure("Get", c.address, "cause"), c.description);
  }
}

TEST(AddressCheck, SplitsUsableAddresses) {
  // The strings follow the order of an address, with target as the path and query to request;
  // credentials tells "no user information" apart from a user with an empty password.
  struct Case {
    std::string address, scheme, host, port, target, user, password;
    bool credentials;
  };
  const Case cases[] = {
      {"http://h", "http", "h", "", "/", "", "", false},
      {"HtTpS://H.example:8443", "https", "H.example", "8443", "/", "", "", false},
      {"http://h:/x", "http", "h", "", "/x", "", "", false},
      {"http://h/a/../b?x=%zz", "http", "h", "", "/a/../b?x=%zz", "", "", false},
      {"http://h?q", "http", "h", "", "/?q", "", "", false},
      {"http://h/p?", "http", "h", "", "/p?", "", "", false},
      {"http://h/p#frag?x", "http", "h", "", "/p", "", "", false},
      {"http://h/sp ace?a b", "http", "h", "", "/sp%20ace?a%20b", "", "", false},
      {"http://h//x/%7e\xc3\xa9{}|^`\"<>", "http", "h", "", "//x/%7e\xc3\xa9{}|^`\"<>", "", "", false},
      {"http://[::1]:8080/v6", "http", "[::1]", "8080", "/v6", "", "", false},
      {"http://Aladdin:open%20sesame@h/", "http", "h", "", "/", "Aladdin", "open sesame", true},
      {"http://user@h/", "http", "h", "", "/", "user", "", true},
      {"http://a@b:c@h/", "http", "h", "", "/", "a@b", "c", true},
  };
  for (const Case& c : cases) {
    AddressCheck check = checkAddress(c.address);
    // Stops the test here, since the split fields mean nothing for an address that was refused.
    ASSERT_TRUE(check.usable) << c.address << ": " << check.problem.cause;
    EXPECT_EQ(check.address.scheme, c.scheme) << c.address;
    EXPECT_EQ(check.address.host, c.host) << c.address;
    EXPECT_EQ(check.address.port, c.port) << c.address;
    EXPECT_EQ(check.address.target, c.target) << c.address;
    EXPECT_EQ(check.address.hasCredentials, c.credentials) << c.address;
    EXPECT_EQ(check.address.user, c.user) << c.address;
    EXPECT_EQ(check.address.password, c.password) << c.address;
  }
  // The port field stays empty when the address gives none; effectivePort() fills in the scheme's
  // default.
  EXPECT_EQ(checkAddress("https://h").address.effectivePort(), 443u);
  EXPECT_EQ(checkAddress("http://h").address.effectivePort(), 80u);
  EXPECT_EQ(checkAddress("http://h:8080/x?y").address.originUrl(), "http://h:8080/");
}

TEST(RedirectResolution, ReferenceResolution) {
  // The base has credentials, a port, a ";p" parameter and a query, so each case shows which of
  // them survive. "g" replaces all after the last slash of "/b/c/d;p?q", giving "/b/c/g", while
  // "?y" keeps the path and "#s" keeps the query as well. "//g" brings its own authority, so user,
  // password and port 81 are all dropped. Surplus ".." steps stop at the root: "../../../g"
  // becomes "/g".
  const std::string base = "http://u:p@a.example:81/b/c/d;p?q";
  const std::pair<std::string, std::string> cases[] = {
      {"g", "http://u:p@a.example:81/b/c/g"},
      {"./g", "http://u:p@a.example:81/b/c/g"},
      {"g/", "http://u:p@a.example:81/b/c/g/"},
      {"/g", "http://u:p@a.example:81/g"},
      {"//g", "http://g"},
      {"//other:9/x", "http://other:9/x"},
      {"?y", "http://u:p@a.example:81/b/c/d;p?y"},
      {"g?y#s", "http://u:p@a.example:81/b/c/g?y#s"},
      {"#s", "http://u:p@a.example:81/b/c/d;p?q#s"},
      {"..", "http://u:p@a.example:81/b/"},
      {"../g", "http://u:p@a.example:81/b/g"},
      {"../../../g", "http://u:p@a.example:81/g"},
      {"/./g/../h", "http://u:p@a.example:81/h"},
      {"https://x.example/p/../q", "https://x.example/q"},
      {"ftp://x/", "ftp://x/"},
      {"/p?x=%zz&a b", "http://u:p@a.example:81/p?x=%zz&a b"},
  };
  for (const auto& [reference, expected] : cases) {
    EXPECT_EQ(resolveReference(base, reference), expected) << reference;
  }
  EXPECT_EQ(resolveReference("http://h", "x"), "http://h/x");
}

TEST(RedirectResolution, RefererDropsCredentialsAndFragment) {
  EXPECT_EQ(refererForm("http://u:p@h:1/a?b#c"), "http://h:1/a?b");
  EXPECT_EQ(refererForm("https://h/a"), "https://h/a");
}

TEST(ProxyChoice, ByRuleTable) {
  ProxySettings settings;
  settings.httpProxy = "127.0.0.1:3128";
  settings.httpsProxy = "https://secure.proxy:3129";
  // One entry of each kind: plain name, leading dot, address range, single address, bracketed
  // IPv6, name with port, and star. The uneven spaces and the blank last entry check that entries
  // are trimmed and an empty one matches nothing.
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
  // A lone star turns the proxies off for both schemes, though both are still set.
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
  // Refusal needs an http proxy that would really be used: a noProxy match or a loopback host goes
  // direct first, https keeps its own proxy, and clearing httpProxy leaves nothing to refuse.
  EXPECT_TRUE(chooseProxy(settings, "http", "far.example", 80).refusedInCgi);
  EXPECT_FALSE(chooseProxy(settings, "http", "direct.example", 80).refusedInCgi);
  EXPECT_FALSE(chooseProxy(settings, "http", "127.0.0.1", 80).refusedInCgi);
  EXPECT_EQ(chooseProxy(settings, "https", "far.example", 443).proxy, "http://127.0.0.1:3129");
  settings.httpProxy.clear();
  EXPECT_FALSE(chooseProxy(settings, "http", "far.example", 80).refusedInCgi);
}

class HandlePoolTest : public ::testing::Test {
 protected:
  using Clock = HandlePool::Clock;
  // Real curl handles that never perform a transfer; the pool only stores and returns them.
  static std::unique_ptr<HttpHandle> handle() { return std::make_unique<HttpHandle>(curl_easy_init()); }
  // Pool calls take the time as an argument, so tests add seconds to t0 instead of sleeping.
  Clock::time_point t0 = Clock::now();
};

TEST_F(HandlePoolTest, KeepsTwoPerOriginAndReturnsTheNewest) {
  HandlePool pool;
  auto a = handle(), b = handle(), c = handle();
  // Saved before the move, which leaves b null; the address later proves which handle came back.
  HttpHandle* newest = b.get();
  pool.giveBack("k", std::move(a), t0);
  pool.giveBack("k", std::move(b), t0);
  pool.giveBack("k", std::move(c), t0);  // over the per-origin share: cleaned up
  EXPECT_EQ(pool.idleCount(), 2u);
  EXPECT_EQ(pool.take("other", t0), nullptr);
  // The newest is b, not c: the third handle found the share of two full and was never stored. The
  // next take yields a, then the key is empty.
  EXPECT_EQ(pool.take("k", t0).get(), newest);
  EXPECT_NE(pool.take("k", t0), nullptr);
  EXPECT_EQ(pool.take("k", t0), nullptr);
  EXPECT_EQ(pool.idleCount(), 0u);
}

TEST_F(HandlePoolTest, KeepsAtMostTheTotalDroppingTheOldest) {
  // Each handle gets its own key, so the per-origin limit of 2 can't interfere and only the total
  // of 3 bites: adding k3 pushes out k0, the earliest returned.
  HandlePool pool(PoolLimits{2, 3, std::chrono::seconds(90)});
  for (int i = 0; i < 4; ++i) pool.giveBack("k" + std::to_string(i), handle(), t0 + std::chrono::seconds(i));
  EXPECT_EQ(pool.idleCount(), 3u);
  // Five seconds is far below the 90-second idle limit, so k0 is missing because of the total, not
  // its age.
  EXPECT_EQ(pool.take("k0", t0 + std::chrono::seconds(5)), nullptr);
  EXPECT_NE(pool.take("k3", t0 + std::chrono::seconds(5)), nullptr);
}

TEST_F(HandlePoolTest, DropsHandlesIdleTooLongOnNextUse) {
  HandlePool pool;
  pool.giveBack("old", handle(), t0);
  pool.giveBack("new", handle(), t0 + std::chrono::seconds(60));
  // At 91 seconds "old" has passed the default idle limit, while "new" has been idle for just 31
  // and survives.
  EXPECT_EQ(pool.take("old", t0 + std::chrono::seconds(91)), nullptr);
  EXPECT_EQ(pool.idleCount(), 1u);  // "old" was cleaned up by that access
  EXPECT_NE(pool.take("new", t0 + std::chrono::seconds(91)), nullptr);
}

}  // namespace
}  // namespace vodbridge
