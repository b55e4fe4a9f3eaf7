// SPDX-License-Identifier: MIT
// Address classification, failure texts and redirect resolution, without
// any network traffic.
#include <gtest/gtest.h>

#include "http/address.h"
#include "http/failure_text.h"
#include "http/fetch.h"
#include "support/password_forms.h"
#include "text/quoted.h"

namespace vodbridge::http {
namespace {

struct DescriptionCase {
  std::string address;
  std::string description;
};

// fetch() of an address that cannot be used fails before any network work,
// with these exact texts.
TEST(FailureDescription, UnusableAddresses) {
  // Malformed addresses give "parse" texts; those that split but cannot be requested give "Get"
  // texts. Whatever precedes the first colon counts as the scheme, so localhost:8080/x has the
  // scheme "localhost". The cause shows the scheme in lower case while the quoted address keeps
  // its spelling (FTP, then "ftp"). On the left \x01 is one byte; in the raw string on the right
  // it is the four characters the text must show. A password is masked even when its percent
  // escape is what fails.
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
      // The fragment is never sent: a control byte there is no parse failure.
      {"ftp://h/#a\x01\n", R"(Get "ftp://h/#a\x01\n": unsupported protocol scheme "ftp")"},
  };
  for (const DescriptionCase& c : cases) {
    FetchResult result = fetch(c.address);
    EXPECT_EQ(result.status, FetchResult::Status::kRequestFailed) << c.address;
    EXPECT_EQ(result.description, c.description) << c.address;
    EXPECT_TRUE(result.body.empty());
  }
}

TEST(FailureDescription, QuotingAndPasswordMasking) {
  const DescriptionCase cases[] = {
      {R"(http://h/"q"\x)", R"(Get "http://h/\"q\"\\x": cause)"},
      {"http://h/caf\xc3\xa9", "Get \"http://h/caf\xc3\xa9\": cause"},  // printable UTF-8 stays
      {"http://h/\xff\xfe", R"(Get "http://h/\xff\xfe": cause)"},         // not UTF-8
      {"http://h/\xc2\x85", R"(Get "http://h/\u0085": cause)"},           // a C1 control
      {"http://h/\x1b[0m", R"(Get "http://h/\x1b[0m": cause)"},
      // Characters that would not show: other spaces, format characters,
      // separators, private use and unassigned code points.
      {"http://h/a\xc2\xa0" "b", R"(Get "http://h/a\u00a0b": cause)"},                 // no-break space
      {"http://h/\xef\xbb\xbfx", R"(Get "http://h/\ufeffx": cause)"},               // zero-width no-break space
      {"http://h/\xe2\x80\x8b\xe2\x80\xae", R"(Get "http://h/\u200b\u202e": cause)"},  // zero width, RTL override
      {"http://h/\xe2\x80\xa8", R"(Get "http://h/\u2028": cause)"},
      {"http://h/\xee\x80\x80", R"(Get "http://h/\ue000": cause)"},                 // private use
      {"http://h/\xf3\xb0\x80\x80", R"(Get "http://h/\U000f0000": cause)"},         // plane 15 private use
      {"http://h/\xcd\xb8", R"(Get "http://h/\u0378": cause)"},                      // unassigned
      {"http://h/e\xcc\x81\xe2\x82\xac\xf0\x9f\x98\x80",  // a mark, a symbol, an emoji
       "Get \"http://h/e\xcc\x81\xe2\x82\xac\xf0\x9f\x98\x80\": cause"},
  };
  for (const DescriptionCase& c : cases) {
    // Calling describeFailure directly with a fixed cause tests the quoting apart from the address
    // checks, which would reject some of these addresses first.
    EXPECT_EQ(describeFailure("Get", c.address, "cause"), c.description);
  }
}

// Every form a password can stand in, in each text that shows an address.
TEST(FailureDescription, PasswordsAreMaskedInEveryForm) {
  for (const testsupport::PasswordForm& form : testsupport::passwordForms()) {
    EXPECT_EQ(withPasswordMasked(form.text), form.masked) << form.text;
    std::string quoted;
    // The expected text quotes the already masked form, which fixes the order: masking sees the
    // address as written, and quoting comes after it.
    text::appendQuoted(quoted, form.masked);
    EXPECT_EQ(describeFailure("Get", form.text, "cause"), "Get " + quoted + ": cause") << form.text;
    // The address stands twice in the message, so masking just the first occurrence would fail
    // here.
    EXPECT_EQ(withProxyMasked("'" + form.text + "' or '" + form.text + "'", form.text),
              "'" + form.masked + "' or '" + form.masked + "'");
  }
}

TEST(AddressCheck, SplitsUsableAddresses) {
  // The port is kept as written and is empty when none is given; the default comes from
  // effectivePort(). The target is the path and query in the form they are sent.
  struct Case {
    std::string address, scheme, host, port, target, user, password;
    bool credentials;
  };
  // The scheme is lowered but the host keeps its case. In the target only spaces are escaped: dot
  // segments, %zz and raw UTF-8 stay as they are, the fragment is dropped, and a missing path
  // becomes "/". User and password are percent-decoded. The last @ ends the user information and
  // the first colon in it starts the password, so a@b:c@h gives user a@b, password c and host h. A
  // user without a password still counts as credentials.
  const Case cases[] = {
      {"http://h", "http", "h", "", "/", "", "", false},
      {"HtTpS://H.example:8443", "https", "H.example", "8443", "/", "", "", false},
      {"http://h:/x", "http", "h", "", "/x", "", "", false},
      {"http://h/a/../b?x=%zz", "http", "h", "", "/a/../b?x=%zz", "", "", false},
      {"http://h?q", "http", "h", "", "/?q", "", "", false},
      {"http://h/p?", "http", "h", "", "/p?", "", "", false},
      {"http://h/p#frag?x", "http", "h", "", "/p", "", "", false},
      {"http://h/p#\x01\t\x7f", "http", "h", "", "/p", "", "", false},
      {"http://h/sp ace?a b", "http", "h", "", "/sp%20ace?a%20b", "", "", false},
      {"http://h//x/%7e\xc3\xa9{}|^`\"<>", "http", "h", "", "//x/%7e\xc3\xa9{}|^`\"<>", "", "", false},
      {"http://[::1]:8080/v6", "http", "[::1]", "8080", "/v6", "", "", false},
      {"http://Aladdin:open%20sesame@h/", "http", "h", "", "/", "Aladdin", "open sesame", true},
      {"http://user@h/", "http", "h", "", "/", "user", "", true},
      {"http://a@b:c@h/", "http", "h", "", "/", "a@b", "c", true},
  };
  for (const Case& c : cases) {
    AddressCheck check = checkAddress(c.address);
    // An assertion that stops the test, because the parts of an unusable address are not worth
    // comparing; the cause tells which check refused it.
    ASSERT_TRUE(check.usable) << c.address << ": " << check.problem.cause;
    EXPECT_EQ(check.address.scheme, c.scheme) << c.address;
    EXPECT_EQ(check.address.host, c.host) << c.address;
    EXPECT_EQ(check.address.port, c.port) << c.address;
    EXPECT_EQ(check.address.target, c.target) << c.address;
    EXPECT_EQ(check.address.hasCredentials, c.credentials) << c.address;
    EXPECT_EQ(check.address.user, c.user) << c.address;
    EXPECT_EQ(check.address.password, c.password) << c.address;
  }
  EXPECT_EQ(checkAddress("https://h").address.effectivePort(), 443u);
  EXPECT_EQ(checkAddress("http://h").address.effectivePort(), 80u);
  // The origin keeps an explicit port and drops path and query, leaving the bare slash.
  EXPECT_EQ(checkAddress("http://h:8080/x?y").address.originUrl(), "http://h:8080/");
}

TEST(RedirectResolution, ReferenceResolution) {
  // The base has credentials, a port, a path parameter and a query, so each case shows which of
  // them a reference keeps or replaces.
  const std::string base = "http://u:p@a.example:81/b/c/d;p?q";
  // A relative path replaces what follows the last slash of the base path: for ../g, /b/c/d;p
  // becomes /b/c/, one step up gives /b/, and the result is /b/g. Steps above the root stay at the
  // root. A reference starting with // brings its own host, so the base's credentials and port go.
  // "?y" keeps the path, d;p included, and "#s" keeps the query as well. Nothing is escaped here:
  // %zz and the space pass through.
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
  // The Referer header goes to the server of the next request, so a password left in it would be
  // disclosed there. Port, path and query stay.
  EXPECT_EQ(refererForm("http://u:p@h:1/a?b#c"), "http://h:1/a?b");
  EXPECT_EQ(refererForm("https://h/a"), "https://h/a");
}

}  // namespace
}  // namespace vodbridge::http
