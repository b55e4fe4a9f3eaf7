// SPDX-License-Identifier: MIT
#pragma once
// The texts that name an address in a failure: quoted, and with any password
// shown as "***".

#include <string>
#include <string_view>

#include "http/address.h"

namespace vodbridge::http {

// The address, Location or proxy setting with any password in it replaced
// by "***", for messages and the trace.
std::string withPasswordMasked(std::string_view address);
// `text` with every appearance of the proxy setting `proxy` in it shown
// with the password masked.
std::string withProxyMasked(std::string_view text, std::string_view proxy);

// `<word> "<address>": <cause>`, the address quoted with backslash escapes
// for '"', '\', bytes that are not UTF-8 (\xff) and characters that are not
// printable (\n, \x1b, \u00a0, \U000f0000), and any password shown as "***".
std::string describeFailure(std::string_view word, std::string_view address, std::string_view cause);
// The description of why `address` cannot be fetched.
std::string describeFailure(std::string_view address, const AddressProblem& problem);

}  // namespace vodbridge::http
