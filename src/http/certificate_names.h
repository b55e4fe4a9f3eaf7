// SPDX-License-Identifier: MIT
#pragma once
// The host-name rule this library adds to TLS peer verification: a server
// certificate names its hosts in subject alternative names. One that has
// none (only a Common Name) is refused, as current clients refuse it; curl
// would otherwise match the host against the Common Name.

#include <openssl/ssl.h>

#include <string_view>

namespace vodbridge::http {

// Makes every connection set up from `context` refuse a peer certificate
// without a DNS or IP subject alternative name.
void requireSubjectAltNames(SSL_CTX* context);

// Whether a verification result (curl's CURLINFO_SSL_VERIFYRESULT) is that
// refusal.
bool refusedForMissingSubjectAltName(long verifyResult);

inline constexpr std::string_view kMissingSubjectAltNameCause =
    "SSL: certificate has no subject alternative name (the host name is not checked against the Common Name)";

}  // namespace vodbridge::http
