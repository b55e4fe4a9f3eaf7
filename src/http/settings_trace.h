// SPDX-License-Identifier: MIT
#pragma once
// The trace lines of the client's process-wide settings: the proxy
// variables it read, and the trust store it built. Each is to be called only
// when trace::enabled().

#include <openssl/x509.h>

#include "http/proxy.h"
#include "http/trust_store.h"

namespace vodbridge::http {

// The process's settings in force that no other line shows: the memory
// budget, and the setting's text when it was ignored.
void traceSettings() noexcept;

// The proxy settings as read, passwords as ***.
void traceProxySettings(const ProxySettings& proxies) noexcept;

// The trust store built from `sources` (its store null: it could not be):
// how many certificates it holds, and where they were looked for.
void traceTrustStore(const TrustSources& sources, const TrustStore& store) noexcept;

}  // namespace vodbridge::http
