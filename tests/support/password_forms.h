// SPDX-License-Identifier: MIT
#pragma once
// The forms in which a password can stand in what the library writes (an
// address, a redirect's Location, a proxy setting), each as the library must
// write it. Every password here holds "cret", which must never show.

#include <string>
#include <vector>

namespace testsupport {

struct PasswordForm {
  enum class Where { kAddress, kLocation, kProxy };
  Where where;
  std::string text;
  std::string masked;
};

inline const std::vector<PasswordForm>& passwordForms() {
  using W = PasswordForm::Where;
  static const std::vector<PasswordForm> forms = {
      {W::kAddress, "http://user:secret@127.0.0.1:1/", "http://user:***@127.0.0.1:1/"},
      {W::kAddress, "HTTPS://user:secret@127.0.0.1:1/p", "HTTPS://user:***@127.0.0.1:1/p"},
      {W::kAddress, " http://user:secret@127.0.0.1:1/", " http://user:***@127.0.0.1:1/"},
      {W::kAddress, "\t\n http://user:secret@127.0.0.1:1/", "\t\n http://user:***@127.0.0.1:1/"},
      {W::kAddress, "http://user:se#cret@127.0.0.1:1/", "http://user:***@127.0.0.1:1/"},
      {W::kAddress, "http://user:se/cret@127.0.0.1:1/", "http://user:***@127.0.0.1:1/"},
      {W::kAddress, "http://user:se?cret@127.0.0.1:1/", "http://user:***@127.0.0.1:1/"},
      {W::kAddress, "http://user:se\\cret@127.0.0.1:1/", "http://user:***@127.0.0.1:1/"},
      {W::kAddress, "http://user:se@cret@127.0.0.1:1/", "http://user:***@127.0.0.1:1/"},
      {W::kAddress, "http://user:se:cret@127.0.0.1:1/", "http://user:***@127.0.0.1:1/"},
      {W::kAddress, "http://us@er:secret@127.0.0.1:1/", "http://us@er:***@127.0.0.1:1/"},
      {W::kAddress, "http://user:@127.0.0.1:1/", "http://user:***@127.0.0.1:1/"},
      {W::kAddress, "http://localhost:12#cret@127.0.0.1:1/", "http://localhost:***@127.0.0.1:1/"},
      {W::kAddress, "http:user:secret@127.0.0.1:1/", "http:***@127.0.0.1:1/"},  // no slashes: the user goes too
      {W::kAddress, "http://user:secret@127.0.0.1:1/p?q=a:b@c#d@e", "http://user:***@127.0.0.1:1/p?q=a:b@c#d@e"},
      {W::kAddress, "http://127.0.0.1:1/p?u=a:b@c", "http://127.0.0.1:1/p?u=a:b@c"},
      {W::kAddress, "http://user@127.0.0.1:1/", "http://user@127.0.0.1:1/"},
      {W::kAddress, "http://127.0.0.1:1/a@b", "http://127.0.0.1:1/a@b"},  // a port and a path
      {W::kAddress, "http://localhost:1?cret@127.0.0.1:1/", "http://localhost:***@127.0.0.1:1/"},
      {W::kLocation, "ftp://user:secret@127.0.0.1:1/", "ftp://user:***@127.0.0.1:1/"},
      {W::kLocation, "foo:user:secret@127.0.0.1", "foo:***@127.0.0.1"},
      {W::kLocation, "//user:secret@127.0.0.1:1/", "//user:***@127.0.0.1:1/"},
      {W::kLocation, "mailto:user:secret@127.0.0.1", "mailto:***@127.0.0.1"},
      {W::kProxy, "http://user:secret@127.0.0.1:1", "http://user:***@127.0.0.1:1"},
      {W::kProxy, "user:secret@127.0.0.1:1", "user:***@127.0.0.1:1"},
      {W::kProxy, "socks9://user:se/cr@cret@127.0.0.1:1", "socks9://user:***@127.0.0.1:1"},
      {W::kProxy, "://user:secret@127.0.0.1:1", "://user:***@127.0.0.1:1"},
      {W::kProxy, "\tuser:secret@127.0.0.1:1", "\tuser:***@127.0.0.1:1"},
      {W::kProxy, "http://127.0.0.1:1", "http://127.0.0.1:1"},
  };
  return forms;
}

}  // namespace testsupport
