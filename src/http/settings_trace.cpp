// SPDX-License-Identifier: MIT
#include "http/settings_trace.h"

#include <string>
#include <vector>

#include "http/failure_text.h"
#include "text/or_dash.h"
#include "trace/trace.h"

namespace vodbridge {
namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out.append(out.empty() ? "" : ":").append(item);
  return std::string(text::orDash(out));
}

}  // namespace

void traceProxySettings(const ProxySettings& proxies) noexcept {
  trace::Line line("proxy_settings");
  try {
    line.add("http_proxy", text::orDash(withPasswordMasked(proxies.httpProxy)))
        .add("https_proxy", text::orDash(withPasswordMasked(proxies.httpsProxy)))
        .add("no_proxy", text::orDash(proxies.noProxy))
        .add("cgi", proxies.cgi ? "yes" : "no");
  } catch (...) {
    // out of memory: the line so far
  }
  line.write();
}

void traceTrustStore(const TrustSources& sources, X509_STORE* store) noexcept {
  trace::Line line("trust_store");
  try {
    if (store == nullptr) {
      line.add("certificates", "-");
    } else {
      line.add("certificates", sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
    }
    line.add("files", joined(sources.files)).add("directories", joined(sources.directories));
  } catch (...) {
    // out of memory: the line so far
  }
  line.write();
}

}  // namespace vodbridge
