#pragma once
// The process-wide HTTP client: made on first use, never destroyed (no curl
// or OpenSSL work may run in static destructors or when the library is
// unloaded). It owns the connection pool, the environment's proxy settings,
// the shared DNS cache and the trust store.

#include <curl/curl.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http_pool.h"
#include "proxy.h"
#include "trust_store.h"

namespace vodbridge {

class HttpClient {
 public:
  // The client, made at the first call, which reads the environment.
  static HttpClient& instance();

  // An idle handle for `key` from the pool, or a new one with every fixed
  // option set; null only when curl cannot make a handle.
  std::unique_ptr<HttpHandle> handleFor(std::string_view key);
  // Keeps the handle and its connection for the next request to `key`,
  // within the pool's limits.
  void giveBack(std::string key, std::unique_ptr<HttpHandle> handle);

  const ProxySettings& proxies() const { return proxies_; }

  // The trusted certificates, built at the first TLS connection; null if
  // they could not be.
  X509_STORE* trustStore();

 private:
  HttpClient();
  std::unique_ptr<HttpHandle> newHandle();

  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlockShare(CURL*, curl_lock_data data, void* self);

  const ProxySettings proxies_;
  const TrustSources trustSources_;
  HandlePool pool_;
  CURLSH* share_ = nullptr;  // the DNS cache only: curl cannot share connections across threads
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
  curl_slist* serverHeaders_ = nullptr;
  curl_slist* proxyHeaders_ = nullptr;
  std::once_flag storeOnce_;
  X509_STORE* store_ = nullptr;
};

}  // namespace vodbridge
