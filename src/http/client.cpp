// SPDX-License-Identifier: MIT
#include "http/client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "http/certificate_names.h"
#include "http/settings_trace.h"
#include "memory/budget.h"
#include "process/fork.h"
#include "process/lifetime.h"
#include "trace/trace.h"

namespace vodbridge::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 15;
constexpr int kKeepAliveProbes = 9;
constexpr const char* kUserAgent = "vodbridge/" VODBRIDGE_VERSION_STRING;

curl_slist* appendHeader(curl_slist* list, const char* line) {
  curl_slist* extended = curl_slist_append(list, line);
  return extended != nullptr ? extended : list;
}

int onSocketOptions(void*, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {  // curl 7.88 has no option for the probe count
    int probes = kKeepAliveProbes;
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  }
  return CURL_SOCKOPT_OK;
}

// Each new TLS connection: our one trust store, no key logging, and host
// names only from subject alternative names.
CURLcode onTlsContext(CURL* curl, void* sslContext, void* client) noexcept {
  if (HttpHandle* handle = HttpHandle::of(curl)) handle->tlsBegins(HttpHandle::Clock::now());
  auto* context = static_cast<SSL_CTX*>(sslContext);
  X509_STORE* store = nullptr;
  try {
    store = static_cast<HttpClient*>(client)->trustStore();
  } catch (...) {
    return CURLE_OUT_OF_MEMORY;
  }
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(context, store);
  SSL_CTX_set_keylog_callback(context, nullptr);  // TLS secrets never go to SSLKEYLOGFILE
  requireSubjectAltNames(context);
  return CURLE_OK;
}

// Starts libcurl with OpenSSL for its TLS; why it cannot be used, or empty.
std::string startCurl() {
  // Picks OpenSSL where libcurl is built with several TLS libraries; too
  // late (and harmless) when the host has started libcurl already.
  curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
  CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK)
    return std::string("HTTP client unavailable: libcurl did not start: ") + curl_easy_strerror(code);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return tlsBackendProblem(info != nullptr ? info->ssl_version : nullptr);
}

}  // namespace

std::string tlsBackendProblem(const char* sslVersion) {
  std::string_view version = sslVersion != nullptr ? sslVersion : "";
  // With several TLS libraries built in, those not in use are in parentheses.
  if (version.starts_with("OpenSSL/")) return {};
  std::string named = version.empty() ? std::string("no TLS library") : std::string(version);
  return "HTTP client unavailable: libcurl uses " + named + ", not OpenSSL";
}

HttpClient& HttpClient::instance() {
  static process::Lifetime<HttpClient> client;
  return *client;
}

// The client's locks are held across fork() (see process/fork.h for the
// order); the pool sees the new process id at its next use in the child and
// abandons what it holds.
void HttpClient::registerForkStages() {
  static HttpClient* client = nullptr;
  client = this;
  using process::ForkStage;
  process::onFork(ForkStage::kClientLimits, {.prepare = [] { client->limitsMutex_.lock(); },
                                             .inParent = [] { client->limitsMutex_.unlock(); },
                                             .inChild = [] { client->limitsMutex_.unlock(); }});
  process::onFork(ForkStage::kHandlePool, {.prepare = [] { client->pool_.prepareFork(); },
                                           .inParent = [] { client->pool_.afterFork(); },
                                           .inChild = [] { client->pool_.afterFork(); }});
  process::onFork(ForkStage::kTrustStore, {.prepare = [] { client->storeMutex_.lock(); },
                                           .inParent = [] { client->storeMutex_.unlock(); },
                                           .inChild = [] { client->storeMutex_.unlock(); }});
  constexpr auto unlockShare = [] {
    for (auto lock = client->shareLocks_.rbegin(); lock != client->shareLocks_.rend(); ++lock) lock->unlock();
  };
  process::onFork(ForkStage::kDnsCache, {.prepare =
                                             [] {
                                               for (std::mutex& lock : client->shareLocks_) lock.lock();
                                             },
                                         .inParent = unlockShare,
                                         .inChild = unlockShare});
}

HttpClient::HttpClient()
    : startupProblem_(startCurl()),
      pool_(limits_.pool),
      proxies_(ProxySettings::fromSettings(process::settings())),
      trustSources_(TrustSources::fromSettings(process::settings())) {
  memory::memoryBudget();  // read with the other settings, once
  registerForkStages();
  if (trace::enabled()) {
    traceSettings();
    traceProxySettings(proxies_);
  }
  if (!startupProblem_.empty()) return;
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpClient::lockShare);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlockShare);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  serverHeaders_ = appendHeader(nullptr, "Accept:");  // an empty value removes curl's own
  proxyHeaders_ = appendHeader(nullptr, "Proxy-Connection:");
}

void HttpClient::lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<HttpClient*>(self)->shareLocks_[data].lock();
}

void HttpClient::unlockShare(CURL*, curl_lock_data data, void* self) {
  static_cast<HttpClient*>(self)->shareLocks_[data].unlock();
}

ClientLimits HttpClient::limits() const {
  std::lock_guard lock(limitsMutex_);
  return limits_;
}

std::unique_ptr<HttpHandle> HttpClient::handleFor(std::string_view key) {
  // A server that has written since its last response (bytes past its end,
  // a close) would answer the next request with them: such a connection
  // goes, with its handle.
  for (;;) {
    std::unique_ptr<HttpHandle> handle = pool_.take(key, Clock::now());
    if (!handle) return freshHandle();
    if (handle->connectionIsQuiet()) return handle;
  }
}

void HttpClient::giveBack(std::string key, std::unique_ptr<HttpHandle> handle) {
  pool_.giveBack(std::move(key), std::move(handle), Clock::now());
}

X509_STORE* HttpClient::trustStore() {
  std::lock_guard lock(storeMutex_);
  if (!storeBuilt_) {
    TrustStore built = buildTrustStore(trustSources_);
    store_ = built.store;
    storeBuilt_ = true;
    if (trace::enabled()) traceTrustStore(trustSources_, built);
  }
  return store_;
}

std::unique_ptr<HttpHandle> HttpClient::freshHandle() {
  std::unique_ptr<HttpHandle> handle = HttpHandle::create();
  if (!handle) return nullptr;
  // curl's own idle cap, in whole seconds, never ends a connection before the pool would.
  const long maxIdleSeconds =
      static_cast<long>(std::chrono::ceil<std::chrono::seconds>(limits().pool.maxIdle).count());
  CURL* curl = handle->curl();
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SHARE, share_);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by the fetch step
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);  // curl loads no certificates itself
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &onTlsContext);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, serverHeaders_);
  curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxyHeaders_);
  curl_easy_setopt(curl, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");  // curl must not read the environment itself
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is inflated by the request step
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &onSocketOptions);
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);  // one connection per handle
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, maxIdleSeconds);
  return handle;
}

void HttpClient::TestSeam::setLimits(const ClientLimits& limits) {
  HttpClient& client = instance();
  {
    std::lock_guard lock(client.limitsMutex_);
    client.limits_ = limits;
  }
  client.pool_.setLimits(limits.pool);
}

void HttpClient::TestSeam::closeIdleConnections() {
  instance().pool_.dropIdle(Clock::now() + std::chrono::hours(24));
}

}  // namespace vodbridge::http
