// The fetch step: one GET through the process-wide client, redirects in our
// own loop, gzip inflated by hand, every request bounded in time and size.
#include "fetch.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include "address.h"
#include "cipher.h"
#include "fetch_limits.h"
#include "gzip.h"
#include "http_pool.h"
#include "proxy.h"
#include "trust_store.h"

namespace vodbridge {
namespace {

using Clock = std::chrono::steady_clock;

// Counts the first request too: nine redirects can be followed, and a redirect in answer to the
// tenth request ends the fetch.
constexpr int kMaxRequests = 10;
constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 15;
constexpr int kKeepAliveProbes = 9;
constexpr long kMaxConnectionAgeSeconds = 90;
constexpr auto kSocketCheckDelay = std::chrono::milliseconds(200);
constexpr auto kConnectBackstopMargin = std::chrono::milliseconds(5000);
constexpr const char* kUserAgent = "vodbridge/" VODBRIDGE_VERSION_STRING;

// The limits are plain millisecond counts so that they fit in atomics. perform() reads them at the
// start of each request, so a change reaches the next request, not one already running.
std::atomic<long long> g_tcpConnectMs{FetchLimits{}.tcpConnect.count()};
std::atomic<long long> g_tlsHandshakeMs{FetchLimits{}.tlsHandshake.count()};
std::atomic<long long> g_stallMs{FetchLimits{}.stall.count()};
std::atomic<std::size_t> g_maxBody{FetchLimits{}.maxBody};
// Guards g_poolLimits and the publication of Client::created_ together.
std::mutex g_poolLimitsMutex;
PoolLimits g_poolLimits;  // what the client's pool starts with

// curl_slist_append returns null on failure and leaves the old list intact. Returning that list
// loses one header line instead of leaking the whole list.
curl_slist* appendHeader(curl_slist* list, const char* line) {
  curl_slist* extended = curl_slist_append(list, line);
  return extended != nullptr ? extended : list;
}

// Made once, never destroyed: no curl or OpenSSL work may run in static
// destructors or when the library is unloaded.
class Client {
 public:
  // Reading the limits and publishing created_ under one lock leaves no gap: a concurrent
  // setLimitsForTesting() either comes first and its limits are read here, or comes later and
  // finds the client. The share and the header lists are not set up yet at that point, so whoever
  // gets the client through ifCreated() may use only the pool.
  Client()
      : proxies(ProxySettings::fromEnvironment()), trustSources_(TrustSources::fromEnvironment()) {
    {
      std::lock_guard lock(g_poolLimitsMutex);
      pool.setLimits(g_poolLimits);
      created_ = this;
    }
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Client::lockShare);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Client::unlockShare);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    // Only the DNS cache is shared between handles; connections stay with the handle that opened
    // them.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    serverHeaders_ = appendHeader(nullptr, "Accept:");  // an empty value removes curl's own
    proxyHeaders_ = appendHeader(nullptr, "Proxy-Connection:");
  }

  // call_once makes other callers wait until the constructor has finished, although created_ is
  // set partway through it. curl_global_init thus also runs before any handle is made.
  static Client& instance() {
    std::call_once(once_, [] {
      curl_global_init(CURL_GLOBAL_DEFAULT);
      new Client();  // kept in created_
    });
    return *created_;
  }

  // The client if a request has made it already, else null. The caller
  // holds g_poolLimitsMutex.
  static Client* ifCreated() { return created_; }

  std::unique_ptr<HttpHandle> newHandle();

  // Built at the first TLS connection, from the sources read with the proxies.
  X509_STORE* trustStore() {
    // A null result is kept for the life of the process, and every later TLS connection then fails
    // in onTlsContext(). An exception leaves the flag unset, so the next connection tries again.
    std::call_once(storeOnce_, [this] { store_ = buildTrustStore(trustSources_); });
    return store_;
  }

  const ProxySettings proxies;
  HandlePool pool;

 private:
  // One mutex for each kind of shared data, indexed by curl's own constant, so different kinds do
  // not wait for each other.
  static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Client*>(self)->shareLocks_[data].lock();
  }
  static void unlockShare(CURL*, curl_lock_data data, void* self) {
    static_cast<Client*>(self)->shareLocks_[data].unlock();
  }

  static inline std::once_flag once_;
  static inline Client* created_ = nullptr;  // set under g_poolLimitsMutex

  const TrustSources trustSources_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_;
  curl_slist* serverHeaders_ = nullptr;
  curl_slist* proxyHeaders_ = nullptr;
  std::once_flag storeOnce_;
  X509_STORE* store_ = nullptr;
};

// What one request of the redirect chain is, and what its response said.
struct Hop {
  // Not owned: perform() holds the handle for as long as the hop is in use.
  HttpHandle* handle = nullptr;
  std::string* body = nullptr;  // where the final response's body goes
  std::size_t maxBody = 0;
  char errorText[CURL_ERROR_SIZE] = {};

  int status = 0;
  bool headDone = false;  // a final (non-1xx) response head has fully arrived
  bool redirect = false;  // ... and it is a redirect we follow
  bool seenEncoding = false;
  bool gzip = false;
  bool seenLocation = false;
  std::string location;
  std::size_t announcedLength = 0;  // Content-Length, to size the body once
  std::optional<GzipInflater> inflater;
  std::size_t discarded = 0;
  bool bodyFailed = false;  // not gzip after all, or over the size bound

  Clock::time_point start;
  std::chrono::milliseconds tcpLimit{0};
  std::chrono::milliseconds tlsLimit{0};
  std::chrono::milliseconds stallLimit{0};
  // When a connected socket was first noticed; empty until then.
  std::optional<Clock::time_point> tcpUp;
  bool connected = false;
  Clock::time_point lastByte;  // once connected
  curl_off_t bytesSeen = 0;
  // Set just before onProgress() aborts the transfer, because curl itself reports only that a
  // callback ended it.
  enum class Timeout { kNone, kTcp, kTls, kStall } timeout = Timeout::kNone;
};

// curl hands over header lines with their line ending, so CR and LF are cut at the back along with
// blanks.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Folds ASCII letters only, so the process locale has no influence on header names.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// Other 3xx codes, such as 304, count as final responses and their body is delivered.
bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Works as a small state machine over the lines of a head: a status line resets the hop, fields
// are collected, and the blank line decides what the response is. Returning the full line length
// tells curl to go on; anything else ends the transfer.
size_t readHeaderLine(char* data, size_t size, size_t count, void* context) {
  auto& hop = *static_cast<Hop*>(context);
  hop.lastByte = Clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response head begins
    std::size_t space = line.find(' ');
    hop.status = 0;
    // "HTTP/1.1 302 Found" builds 3, 30, 302 and stops at the blank. Without a space in the line
    // the status stays 0.
    for (std::size_t i = space + 1; space != std::string_view::npos && i < line.size(); ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      hop.status = hop.status * 10 + (line[i] - '0');
    }
    // An interim head such as 103 may come before the final one; its fields must not leak into the
    // response that follows.
    hop.headDone = hop.redirect = hop.seenEncoding = hop.gzip = hop.seenLocation = false;
    hop.location.clear();
    hop.announcedLength = 0;
    return line.size();
  }
  if (hop.headDone) return line.size();  // trailers after a chunked body
  if (line == "\r\n" || line == "\n") {
    // The blank line of a 1xx head changes nothing, so headDone stays false until the real head is
    // in.
    if (hop.status >= 200) {
      hop.headDone = true;
      // A redirect status without a Location is treated as a final response. This must be settled
      // first, since the two lines below prepare only for a body that is kept.
      hop.redirect = isFollowedRedirect(hop.status) && !hop.location.empty();
      if (hop.gzip && !hop.redirect) hop.inflater.emplace();
      // The announced length is only the server's word, so the bound caps how much memory it can
      // claim ahead of the data.
      if (!hop.gzip && !hop.redirect) hop.body->reserve(std::min(hop.announcedLength, hop.maxBody));
    }
    return line.size();
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string_view name = line.substr(0, colon);
  std::string_view value = trimmed(line.substr(colon + 1));
  // The first Content-Encoding counts and later ones are ignored, as with Location. Any value
  // other than exactly "gzip" leaves the body as received.
  if (!hop.seenEncoding && equalsIgnoringCase(name, "content-encoding")) {
    hop.seenEncoding = true;
    hop.gzip = equalsIgnoringCase(value, "gzip");
  } else if (!hop.seenLocation && equalsIgnoringCase(name, "location")) {
    hop.seenLocation = true;
    hop.location = value;
  } else if (equalsIgnoringCase(name, "content-length")) {
    hop.announcedLength = 0;
    for (char c : value) {
      // Stops one digit after passing maxBody, which keeps the number from growing with the
      // header's length. With maxBody 1000, "123456" stops at 1234, and the reserve above is then
      // cut to 1000.
      if (c < '0' || c > '9' || hop.announcedLength > hop.maxBody) break;
      hop.announcedLength = hop.announcedLength * 10 + static_cast<std::size_t>(c - '0');
    }
  }
  return line.size();
}

size_t readBody(char* data, size_t size, size_t count, void* context) {
  auto& hop = *static_cast<Hop*>(context);
  std::size_t length = size * count;
  hop.lastByte = Clock::now();
  if (hop.redirect) {  // a redirect's body is read and dropped
    // Dropped bytes are counted against the same bound, so an endless redirect body cannot hold
    // the request open.
    hop.discarded += length;
    if (hop.discarded > hop.maxBody) hop.bodyFailed = true;
  } else if (hop.inflater) {
    if (!hop.inflater->feed(std::string_view(data, length), *hop.body, hop.maxBody)) {
      hop.bodyFailed = true;
    }
  } else {
    hop.body->append(data, length);
  }
  // For gzip this bounds the inflated size, not the bytes received. A plain chunk is appended
  // before the test, so the body can exceed the bound by one chunk before the transfer ends.
  if (hop.body->size() > hop.maxBody) hop.bodyFailed = true;
  // Taking fewer bytes than offered makes curl fail the transfer. perform() still tests bodyFailed
  // itself, since returning 0 for an empty chunk is no error to curl.
  return hop.bodyFailed ? 0 : length;
}

// curl calls these from C: nothing may be thrown through it.
size_t onHeader(char* data, size_t size, size_t count, void* context) noexcept {
  try {
    return readHeaderLine(data, size, count, context);
  } catch (...) {
    return 0;  // ends the transfer
  }
}

size_t onBody(char* data, size_t size, size_t count, void* context) noexcept {
  try {
    return readBody(data, size, count, context);
  } catch (...) {
    // Marks the failure as one of the body, as when memory runs out while appending.
    static_cast<Hop*>(context)->bodyFailed = true;
    return 0;
  }
}

// Runs about once a second and on socket activity. Until the request can be
// sent it bounds the TCP and the TLS phase separately, which curl's one
// connect timeout cannot; afterwards it bounds the time without a byte.
int onProgress(void* context, curl_off_t downloaded, curl_off_t, curl_off_t uploaded, curl_off_t) {
  auto& hop = *static_cast<Hop*>(context);
  Clock::time_point now = Clock::now();
  if (hop.connected) {
    // Traffic in either direction counts as a sign of life. The header and body callbacks move
    // lastByte as well.
    if (downloaded + uploaded != hop.bytesSeen) {
      hop.bytesSeen = downloaded + uploaded;
      hop.lastByte = now;
    } else if (now - hop.lastByte > hop.stallLimit) {
      hop.timeout = Hop::Timeout::kStall;
      return 1;
    }
    return 0;
  }
  // A reused connection is ready at once: look at the sockets (a system call
  // each) only once a new one has taken a while. The TLS phase then counts
  // from the moment TCP is first seen up, never earlier.
  if (now - hop.start < kSocketCheckDelay) return 0;
  if (!hop.tcpUp) {
    if (hop.handle->anySocketConnected()) {
      hop.tcpUp = now;
    } else if (now - hop.start > hop.tcpLimit) {
      hop.timeout = Hop::Timeout::kTcp;
      return 1;
    }
  }
  // Everything between TCP coming up and onConnected() falls under this limit, including a proxy's
  // CONNECT exchange.
  if (hop.tcpUp && now - *hop.tcpUp > hop.tlsLimit) {
    hop.timeout = Hop::Timeout::kTls;
    return 1;
  }
  return 0;
}

// curl calls this when the connection is fully set up, TLS included, and before the request is
// sent; a reused connection gets the call too. From here onProgress() stops applying the set-up
// limits and the stall clock starts afresh.
int onConnected(void* context, char*, char*, int, int) {
  auto& hop = *static_cast<Hop*>(context);
  hop.connected = true;
  hop.lastByte = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Opens the socket itself so that the handle knows which descriptors anySocketConnected() has to
// look at. A failed open is passed on and curl treats it as a failed connection attempt.
curl_socket_t onOpenSocket(void* context, curlsocktype, curl_sockaddr* address) {
  curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
  if (socket != CURL_SOCKET_BAD) static_cast<HttpHandle*>(context)->socketOpened(socket);
  return socket;
}

int onCloseSocket(void* context, curl_socket_t socket) {
  // Must come before close(): once closed, the same descriptor number can be given to another
  // thread's file or socket.
  static_cast<HttpHandle*>(context)->socketClosed(socket);
  return ::close(socket);
}

// Sets only the probe count; newHandle() sets idle time and interval through curl. Together a
// silent peer is given up after about 30 + 9 * 15 = 165 seconds. A failure here is ignored and
// leaves the system's default count.
int onSocketOptions(void*, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    int probes = kKeepAliveProbes;
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  }
  return CURL_SOCKOPT_OK;
}

// Runs for each new TLS connection, before the handshake; any result other than CURLE_OK makes the
// connection fail.
CURLcode onTlsContext(CURL*, void* sslContext, void* self) noexcept {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  X509_STORE* store = nullptr;
  try {
    store = static_cast<Client*>(self)->trustStore();
  } catch (...) {
    return CURLE_OUT_OF_MEMORY;
  }
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  // The set1 form takes a reference of its own, so freeing this context leaves the shared store
  // alive for other connections.
  SSL_CTX_set1_cert_store(context, store);
  SSL_CTX_set_keylog_callback(context, nullptr);  // TLS secrets never go to SSLKEYLOGFILE
  return CURLE_OK;
}

// Sets the options that hold for the handle's whole life; perform() sets those that change with
// each request. Returns null when curl cannot make a handle.
std::unique_ptr<HttpHandle> Client::newHandle() {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return nullptr;
  auto handle = std::make_unique<HttpHandle>(curl);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SHARE, share_);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // fetch() follows redirects itself, because proxy, credentials and referer are decided anew for
  // each step.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  // Clears curl's default certificate locations, so the store installed by onTlsContext() is the
  // one source of trust.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &onTlsContext);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, serverHeaders_);
  curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxyHeaders_);
  // Keeps the two header lists apart, so that a tunnelling proxy gets only the lines meant for it.
  curl_easy_setopt(curl, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");  // curl must not read the environment itself
  // Keeps a proxy's answer to CONNECT out of onHeader(), which would read it as a response of the
  // server.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  // gzip is offered but curl leaves the body compressed, so that readBody() can inflate it under
  // the size bound.
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &onSocketOptions);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
  // A raw pointer to the object, which stays put while its unique_ptr moves in and out of the
  // pool. curl may close connections as late as curl_easy_cleanup, so the object must still be
  // usable then.
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, handle.get());
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, handle.get());
  // The pool key names one server and one proxy, so a handle has no use for a second connection.
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, kMaxConnectionAgeSeconds);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
  // Without this curl never calls onProgress(), and none of the three time limits would work.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &onConnected);
  return handle;
}

// The result of one request of the chain.
struct HopOutcome {
  enum class Kind { kFinal, kRedirect, kRequestFailed, kReadFailed } kind = Kind::kRequestFailed;
  std::string cause;     // kRequestFailed
  std::string location;  // kRedirect
};

// Expects a limit that was really hit: kNone would be worded as a stall.
std::string timeoutCause(Hop::Timeout timeout, const Hop& hop) {
  if (timeout == Hop::Timeout::kTcp) {
    return "TCP connection not established within " + std::to_string(hop.tcpLimit.count()) + " ms";
  }
  if (timeout == Hop::Timeout::kTls) {
    return "TLS handshake not completed within " + std::to_string(hop.tlsLimit.count()) + " ms";
  }
  return "no data received for " + std::to_string(hop.stallLimit.count()) + " ms";
}

// Sends one request and sorts the result into the four kinds. Only a final response writes to
// `body`, and a failed one may leave part of it there, which the caller has to clear. The handle
// goes back to the pool only after a complete transfer.
HopOutcome perform(Client& client, const HttpAddress& address, const std::string& referer,
                   const std::string& proxy, std::string& body) {
  std::string originUrl = address.originUrl();
  std::string key = originUrl;
  // The proxy belongs to the key because a connection made through one proxy must not serve a
  // request meant for another, or for none.
  key.append(" ").append(proxy);
  std::unique_ptr<HttpHandle> handle = client.pool.take(key, Clock::now());
  if (!handle) handle = client.newHandle();
  if (!handle) return {HopOutcome::Kind::kRequestFailed, "out of memory", {}};

  Hop hop;
  hop.handle = handle.get();
  hop.body = &body;
  hop.maxBody = g_maxBody.load(std::memory_order_relaxed);
  hop.tcpLimit = std::chrono::milliseconds(g_tcpConnectMs.load(std::memory_order_relaxed));
  hop.tlsLimit = std::chrono::milliseconds(g_tlsHandshakeMs.load(std::memory_order_relaxed));
  hop.stallLimit = std::chrono::milliseconds(g_stallMs.load(std::memory_order_relaxed));
  hop.start = Clock::now();
  handle->markSocketsAsOld();

  // Through an HTTP proxy a plain request names the whole address.
  bool absoluteTarget = !proxy.empty() && address.scheme == "http";
  std::string target = absoluteTarget ? originUrl.substr(0, originUrl.size() - 1) + address.target
                                      : std::string();

  CURL* curl = handle->curl;
  curl_easy_setopt(curl, CURLOPT_URL, originUrl.c_str());
  // The target travels apart from the URL so that curl sends it as it stands; in a URL it would,
  // for one, resolve dot segments.
  curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, absoluteTarget ? target.c_str() : address.target.c_str());
  // An empty string tells curl to use no proxy, whereas null would let it consult the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  // Null is passed on purpose: a pooled handle still has the credentials and referer of its last
  // request, and these calls clear them.
  curl_easy_setopt(curl, CURLOPT_USERNAME, address.hasCredentials ? address.user.c_str() : nullptr);
  curl_easy_setopt(curl, CURLOPT_PASSWORD, address.hasCredentials ? address.password.c_str() : nullptr);
  curl_easy_setopt(curl, CURLOPT_REFERER, referer.empty() ? nullptr : referer.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, hop.errorText);
  // The callbacks write into this stack object, so all four pointers are set again for every
  // request.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &hop);
  // Only a backstop: the progress guard ends a slow set-up first.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((hop.tcpLimit + hop.tlsLimit + kConnectBackstopMargin).count()));

  CURLcode code = curl_easy_perform(curl);
  // The buffer lives in `hop` and ends with this call, while the handle may live on in the pool.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  HopOutcome outcome;
  bool finalHeadArrived = hop.headDone && !hop.redirect;
  if (code != CURLE_OK || hop.bodyFailed) {
    // Tested first: once the final head is in, even a stall is a failed read and not a failed
    // request.
    if (finalHeadArrived) {
      outcome.kind = HopOutcome::Kind::kReadFailed;
    } else if (hop.timeout != Hop::Timeout::kNone) {
      outcome.cause = timeoutCause(hop.timeout, hop);
    } else if (hop.bodyFailed) {
      // Only a redirect's body gets here, as a final body that fails is handled above.
      outcome.cause = "redirect response body larger than " + std::to_string(hop.maxBody) + " bytes";
    } else {
      outcome.cause = hop.errorText[0] != '\0' ? hop.errorText : curl_easy_strerror(code);
    }
    return outcome;  // the handle and its connection are dropped
  }
  // curl sees a complete transfer when the announced bytes have arrived; whether they form a whole
  // gzip stream is known only to the inflater.
  if (hop.inflater && !hop.inflater->complete()) {
    outcome.kind = HopOutcome::Kind::kReadFailed;  // the gzip stream ended early
    return outcome;
  }
  if (hop.redirect) {
    outcome.kind = HopOutcome::Kind::kRedirect;
    outcome.location = std::move(hop.location);
  } else {
    outcome.kind = HopOutcome::Kind::kFinal;
  }
  client.pool.giveBack(std::move(key), std::move(handle), Clock::now());
  return outcome;
}

// Host and port decide; the scheme itself is not compared.
bool sameServer(const HttpAddress& a, const HttpAddress& b) {
  return normalizedHost(a.host) == normalizedHost(b.host) && a.effectivePort() == b.effectivePort();
}

FetchResult requestFailure(std::string description) {
  FetchResult result;
  result.status = FetchResult::Status::kRequestFailed;
  result.description = std::move(description);
  return result;
}

}  // namespace

FetchLimits fetchLimits() {
  FetchLimits limits;
  limits.tcpConnect = std::chrono::milliseconds(g_tcpConnectMs.load());
  limits.tlsHandshake = std::chrono::milliseconds(g_tlsHandshakeMs.load());
  limits.stall = std::chrono::milliseconds(g_stallMs.load());
  limits.maxBody = g_maxBody.load();
  std::lock_guard lock(g_poolLimitsMutex);
  limits.pool = g_poolLimits;
  return limits;
}

void setLimitsForTesting(const FetchLimits& limits) {
  g_tcpConnectMs = limits.tcpConnect.count();
  g_tlsHandshakeMs = limits.tlsHandshake.count();
  g_stallMs = limits.stall.count();
  g_maxBody = limits.maxBody;
  std::lock_guard lock(g_poolLimitsMutex);
  g_poolLimits = limits.pool;
  // Without a client yet nothing more is needed, since its constructor reads g_poolLimits.
  if (Client* client = Client::ifCreated()) client->pool.setLimits(limits.pool);
}

// Each turn of the loop settles credentials, referer and proxy for one address, performs the
// request and either returns or moves on to the redirect's target. Every address is checked before
// use, the first one even before the client is made.
FetchResult fetch(std::string_view address) {
  std::string current(address);
  AddressCheck check = checkAddress(current);
  if (!check.usable) return requestFailure(describeFailure(current, check.problem));

  Client& client = Client::instance();
  std::optional<HttpAddress> previous;
  std::string previousAddress;
  FetchResult result;
  for (int request = 1;; ++request) {
    HttpAddress& hop = check.address;
    if (previous) {
      // Credentials stay with the server they were given for.
      if (!hop.hasCredentials && previous->hasCredentials && sameServer(hop, *previous)) {
        hop.hasCredentials = true;
        hop.user = previous->user;
        hop.password = previous->password;
      }
    }
    std::string referer;
    // No referer goes from an https page to an http one, which would expose the address in clear
    // text.
    if (previous && !(previous->scheme == "https" && hop.scheme == "http")) {
      referer = refererForm(previousAddress);
    }
    ProxyChoice proxy = chooseProxy(client.proxies, hop.scheme, hop.host, hop.effectivePort());
    if (proxy.refusedInCgi) {
      return requestFailure(describeFailure(
          "Get", current, "HTTP proxy refused: the process runs as a CGI program (REQUEST_METHOD is set)"));
    }
    HopOutcome outcome = perform(client, hop, referer, proxy.proxy, result.body);
    switch (outcome.kind) {
      case HopOutcome::Kind::kFinal:
        result.status = FetchResult::Status::kBody;
        return result;
      case HopOutcome::Kind::kReadFailed:
        result.status = FetchResult::Status::kReadFailed;
        // Part of the body may have arrived already and must not pass for a whole one.
        result.body.clear();
        return result;
      case HopOutcome::Kind::kRequestFailed:
        return requestFailure(describeFailure("Get", current, outcome.cause));
      case HopOutcome::Kind::kRedirect:
        break;
    }
    // Location may be relative, so it is resolved against the address just requested, before
    // `current` is moved away below.
    std::string next = resolveReference(current, outcome.location);
    // Tested after the response, so the tenth request may still deliver a body.
    if (request == kMaxRequests) return requestFailure(describeFailure("Get", next, "stopped after 10 redirects"));
    // `hop` refers into `check`, so it has to be moved out before `check` is assigned again.
    previous = std::move(hop);
    previousAddress = std::move(current);
    current = std::move(next);
    check = checkAddress(current);
    if (!check.usable) return requestFailure(describeFailure(current, check.problem));
  }
}

// The empty string stands for every failed fetch and also for an empty body; callers cannot tell
// them apart.
std::string getUrl(std::string_view encurl) {
  FetchResult result = fetch(decrypt(encurl));
  return result.status == FetchResult::Status::kBody ? std::move(result.body) : std::string();
}

}  // namespace vodbridge
