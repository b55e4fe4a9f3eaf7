// SPDX-License-Identifier: MIT
#include "http/settings_trace.h"

#include <string>
#include <vector>

#include "http/failure_text.h"
#include "text/or_dash.h"
#include "memory/budget.h"
#include "trace/trace.h"

namespace vodbridge::http {
namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  // The separator depends on what has been gathered so far, not on the position: "a", "b" gives
  // "a:b", while an empty first item leaves no leading colon.
  for (const std::string& item : items) out.append(out.empty() ? "" : ":").append(item);
  return std::string(text::orDash(out));
}

}  // namespace

void traceSettings() noexcept {
  // Declared outside the try so that the line outlives a failed add and can still be written; an
  // exception leaving this noexcept function would end the process.
  trace::Line line("settings");
  try {
    const memory::MemoryBudgetChoice& budget = memory::memoryBudgetAtStart();
    line.add("memory_budget", budget.bytes)
        .add("memory_budget_from", budget.fromSetting ? "setting" : "default")
        .add("ignored", budget.ignored.empty() ? std::string("-") : "VODBRIDGE_MEMORY_BUDGET=" + budget.ignored);
  } catch (...) {
    // out of memory: the line so far
  }
  line.write();
}

void traceProxySettings(const ProxySettings& proxies) noexcept {
  trace::Line line("proxy_settings");
  try {
    // Proxy URLs can carry a user and password, so both are masked before they reach the trace.
    line.add("http_proxy", text::orDash(withPasswordMasked(proxies.httpProxy)))
        .add("https_proxy", text::orDash(withPasswordMasked(proxies.httpsProxy)))
        .add("no_proxy", text::orDash(proxies.noProxy))
        .add("cgi", proxies.cgi ? "yes" : "no");
  } catch (...) {
    // out of memory: the line so far
  }
  line.write();
}

void traceTrustStore(const TrustSources& sources, const TrustStore& store) noexcept {
  trace::Line line("trust_store");
  try {
    // A dash means that buildTrustStore failed, as distinct from 0 for a store built without
    // finding a certificate.
    if (store.store == nullptr) {
      line.add("certificates", "-");
    } else {
      line.add("certificates", store.certificates);
    }
    // These are the places configured, not those read: buildTrustStore stops at the first file
    // that opens, yet all are listed.
    line.add("files", joined(sources.files)).add("directories", joined(sources.directories));
  } catch (...) {
    // out of memory: the line so far
  }
  line.write();
}

}  // namespace vodbridge::http
