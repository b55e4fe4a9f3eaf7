// SPDX-License-Identifier: MIT
#pragma once
// Taking a reply of the library as a host does.

#include <string>

#include "vodbridge.h"

namespace testsupport {

// The text of `reply` (up to its first NUL), after which the reply is
// released with free_ptr.
inline std::string takeReply(char* reply) {
  std::string text = reply;
  free_ptr(reply);
  return text;
}

}  // namespace testsupport
