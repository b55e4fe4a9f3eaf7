// SPDX-License-Identifier: MIT
#pragma once
// The process-wide HTTP client: made on first use, never destroyed (no curl
// or OpenSSL work may run in static destructors or when the library is
// unloaded). It owns the process-wide state of requests: its limits, the
// proxy settings (from src/process/settings.h), the trust store, the shared
// DNS cache and the pool of idle connections. A fork child of a host, threaded or not, can
// go on using it: it opens connections of its own and leaves the parent's
// alone.

#include <curl/curl.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/pool.h"
#include "http/proxy.h"
#include "http/trust_store.h"
#include "process/lifetime.h"

namespace vodbridge::http {

// The bounds the client puts on its requests and its idle connections.
struct ClientLimits {
  std::chrono::milliseconds tcpConnect{30'000};       // name lookup and TCP handshake
  std::chrono::milliseconds tlsHandshake{10'000};     // from TCP up to the secured connection
  std::chrono::milliseconds slowWindow{60'000};       // once connected, every window this long
  std::size_t slowMinBytes = 1024;                    // ... brings at least this many bytes
  std::chrono::milliseconds wholeCall{1'800'000};     // one fetch, its redirects included
  std::size_t maxHead = 10'485'760;                   // a response head, trailers included
  std::size_t maxBody = std::size_t{256} << 20;       // body bytes after inflating
  PoolLimits pool{2, 100, std::chrono::seconds(90)};  // idle connections kept
};

class HttpClient {
 public:
  // The client, made at the first call, which takes the process's settings.
  static HttpClient& instance();

  // Why no request can be made in this process (curl did not start, or its
  // TLS is not OpenSSL), or empty when requests can be made.
  const std::string& startupProblem() const { return startupProblem_; }

  // The limits in force now.
  ClientLimits limits() const;

  // An idle handle for `key` from the pool whose connection is still in step
  // with its server, or a new one with every client-wide option set; null
  // only when curl cannot make a handle.
  std::unique_ptr<HttpHandle> handleFor(std::string_view key);
  // A new handle, which will open a connection of its own; null only when
  // curl cannot make one.
  std::unique_ptr<HttpHandle> freshHandle();
  // Keeps the handle and its connection for the next request to `key`,
  // within the pool's limits.
  void giveBack(std::string key, std::unique_ptr<HttpHandle> handle);

  const ProxySettings& proxies() const { return proxies_; }

  // The header lines every request to a server starts from (a handle's
  // CURLOPT_HTTPHEADER when it is made); a request may put lines before it.
  curl_slist* serverHeaders() const { return serverHeaders_; }

  // The trusted certificates, built at the first TLS connection; null if
  // they could not be.
  X509_STORE* trustStore();

  // The one way for tests and benchmarks to change the process-wide client.
  // Each call makes the client first if need be (taking the process's
  // settings).
  struct TestSeam {
    // The request bounds for every request that starts afterwards, the pool
    // limits from the pool's next use.
    static void setLimits(const ClientLimits& limits);
    // Closes the idle connections now, as the idle limit would once passed.
    static void closeIdleConnections();
  };

 private:
  HttpClient();

  friend class process::Lifetime<HttpClient>;
  void registerForkStages();
  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlockShare(CURL*, curl_lock_data data, void* self);

  std::string startupProblem_;
  mutable std::mutex limitsMutex_;
  ClientLimits limits_;  // guarded by limitsMutex_
  HandlePool pool_;
  const ProxySettings proxies_;
  const TrustSources trustSources_;
  CURLSH* share_ = nullptr;  // the DNS cache only: curl cannot share connections across threads
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
  curl_slist* serverHeaders_ = nullptr;
  curl_slist* proxyHeaders_ = nullptr;
  std::mutex storeMutex_;  // not a once_flag: a fork must be able to wait for the build
  bool storeBuilt_ = false;
  X509_STORE* store_ = nullptr;  // guarded by storeMutex_ until built
};

// Why a libcurl whose TLS library is `sslVersion` (curl_version_info's
// ssl_version, possibly null) cannot serve the client, or empty when it
// can: the client needs libcurl's TLS to be OpenSSL.
std::string tlsBackendProblem(const char* sslVersion);

}  // namespace vodbridge::http
