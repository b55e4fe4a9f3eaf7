// SPDX-License-Identifier: MIT
#pragma once
// The socket pair libcurl 7.88 makes inside each multi handle (for
// curl_multi_wakeup), which it leaves inheritable by programs the process
// executes. It has no option to mark it, nor a way to name it: it is found
// by what it does.

#include <curl/curl.h>

namespace vodbridge::http {

// Marks close-on-exec the pair of `multi`, and nothing else: of the
// inheritable Unix stream sockets of the process, the two through which
// curl_multi_wakeup() sends a byte that the next poll takes back, the only
// ones to change, in two rounds. False when they could not be told apart
// from the others (no /proc, or other sockets moving at the same moments):
// they then stay as curl made them. Calls for one multi handle at a time.
bool markWakeupPairCloseOnExec(CURLM* multi) noexcept;

}  // namespace vodbridge::http
