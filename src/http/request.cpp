// SPDX-License-Identifier: MIT
#include "http/request.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "http/arrival_window.h"
#include "http/certificate_names.h"
#include "http/exchange_facts.h"
#include "http/failure_text.h"
#include "http/gzip.h"
#include "text/ascii.h"
#include "text/base64.h"
#include "text/trim.h"

namespace vodbridge::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConnectBackstopMargin = std::chrono::milliseconds(5000);

// One request and what its response has said so far.
struct Hop {
  HttpHandle* handle = nullptr;
  memory::Buffer* body = nullptr;  // where the final response's body goes, claimed as it grows
  std::size_t maxBody = 0;
  std::size_t maxHead = 0;
  std::size_t headBytes = 0;  // of the current response head and its trailers
  bool headTooLarge = false;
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
  bool bodyFailed = false;  // not gzip after all, over the size bound or the memory budget

  std::chrono::milliseconds tcpLimit{0};
  std::chrono::milliseconds tlsLimit{0};
  bool connected = false;
  ArrivalWindow arrivals;      // once connected
  TlsFacts tls;                // for the trace
  Clock::time_point deadline;  // of the whole fetch
  enum class Timeout { kNone, kTcp, kTls, kSlow, kWholeCall } timeout = Timeout::kNone;
  SSL* tlsSession = nullptr;  // the connection's, once connected

  Hop(std::size_t slowMinBytes, std::chrono::milliseconds slowWindow) : arrivals(slowMinBytes, slowWindow) {}
};

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t readHeaderLine(char* data, size_t size, size_t count, void* context) {
  auto& hop = *static_cast<Hop*>(context);
  std::string_view line(data, size * count);
  hop.arrivals.arrived(line.size(), Clock::now());
  const bool statusLine = line.starts_with("HTTP/");
  if (statusLine) hop.headBytes = 0;
  // Trailers after a chunked body count with the head: a server could
  // otherwise send them for ever.
  hop.headBytes += line.size();
  if (hop.headBytes > hop.maxHead) {
    hop.headTooLarge = true;
    return 0;  // ends the transfer
  }
  if (statusLine) {  // a new response head begins
    std::size_t space = line.find(' ');
    hop.status = 0;
    for (std::size_t i = space + 1; space != std::string_view::npos && i < line.size(); ++i) {
      if (!text::isDigit(line[i])) break;
      hop.status = hop.status * 10 + (line[i] - '0');
    }
    hop.headDone = hop.redirect = hop.seenEncoding = hop.gzip = hop.seenLocation = false;
    hop.location.clear();
    hop.announcedLength = 0;
    return line.size();
  }
  if (hop.headDone) return line.size();  // trailers after a chunked body
  if (line == "\r\n" || line == "\n") {
    if (hop.status >= 200) {
      hop.headDone = true;
      hop.redirect = isFollowedRedirect(hop.status) && !hop.location.empty();
      if (hop.gzip && !hop.redirect) hop.inflater.emplace();
      // Sized once from Content-Length, within the body limit (a longer body
      // fails there anyway); a body the budget has no room for fails now.
      if (!hop.gzip && !hop.redirect && hop.announcedLength != 0 &&
          !hop.body->reserve(std::min(hop.announcedLength, hop.maxBody))) {
        hop.bodyFailed = true;
        return 0;  // ends the transfer
      }
    }
    return line.size();
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string_view name = line.substr(0, colon);
  std::string_view value = text::trimmed(line.substr(colon + 1), " \t\r\n");
  if (!hop.seenEncoding && text::equalsIgnoringCase(name, "content-encoding")) {
    hop.seenEncoding = true;
    hop.gzip = text::equalsIgnoringCase(value, "gzip");
  } else if (!hop.seenLocation && text::equalsIgnoringCase(name, "location")) {
    hop.seenLocation = true;
    hop.location = value;
  } else if (text::equalsIgnoringCase(name, "content-length")) {
    hop.announcedLength = 0;
    for (char c : value) {
      if (!text::isDigit(c) || hop.announcedLength > hop.maxBody) break;
      hop.announcedLength = hop.announcedLength * 10 + static_cast<std::size_t>(c - '0');
    }
  }
  return line.size();
}

size_t readBody(char* data, size_t size, size_t count, void* context) {
  auto& hop = *static_cast<Hop*>(context);
  std::size_t length = size * count;
  hop.arrivals.arrived(length, Clock::now());
  if (hop.redirect) {  // a redirect's body is read and dropped
    hop.discarded += length;
    if (hop.discarded > hop.maxBody) hop.bodyFailed = true;
  } else if (hop.inflater) {
    if (!hop.inflater->feed(std::string_view(data, length), *hop.body, hop.maxBody)) {
      hop.bodyFailed = true;
    }
  } else if (!hop.body->append(std::string_view(data, length))) {
    hop.bodyFailed = true;
  }
  if (hop.body->size() > hop.maxBody) hop.bodyFailed = true;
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
    static_cast<Hop*>(context)->bodyFailed = true;
    return 0;
  }
}

// Runs about once a second and on socket activity. It ends the request at
// the fetch's deadline. Until the request can be sent it bounds the TCP and
// the TLS phase separately, which curl's one connect timeout cannot;
// afterwards it bounds how slowly bytes may arrive.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& hop = *static_cast<Hop*>(context);
  Clock::time_point now = Clock::now();
  if (now >= hop.deadline) {
    hop.timeout = Hop::Timeout::kWholeCall;
    return 1;
  }
  if (hop.connected) {
    if (hop.arrivals.tooSlow(now)) {
      hop.timeout = Hop::Timeout::kSlow;
      return 1;
    }
    return 0;
  }
  // Before the request can be sent: the TCP phase, then the TLS phase.
  std::optional<HttpHandle::SetupPhase> phase = hop.handle->setupPhase(now);
  if (!phase) return 0;
  if (phase->kind == HttpHandle::SetupPhase::Kind::kTcp && phase->elapsed > hop.tcpLimit) {
    hop.timeout = Hop::Timeout::kTcp;
    return 1;
  }
  if (phase->kind == HttpHandle::SetupPhase::Kind::kTls && phase->elapsed > hop.tlsLimit) {
    hop.timeout = Hop::Timeout::kTls;
    return 1;
  }
  return 0;
}

int onConnected(void* context, char*, char*, int, int) {
  auto& hop = *static_cast<Hop*>(context);
  hop.connected = true;
  hop.arrivals.start(Clock::now());
  if (trace::enabled()) hop.tls = tlsFactsOf(hop.handle->curl());
  // Only known while the exchange has its connection.
  curl_tlssessioninfo* session = nullptr;
  if (curl_easy_getinfo(hop.handle->curl(), CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK && session != nullptr) {
    hop.tlsSession = static_cast<SSL*>(session->internals);
  }
  return CURL_PREREQFUNC_OK;
}

// "Authorization: Basic <Base64 of user:password>", from the decoded bytes
// whole: curl's own user and password options are C strings, cut at a NUL.
std::string basicAuthorization(const HttpAddress& address) {
  std::string credentials = address.user + ":" + address.password;
  constexpr std::string_view kName = "Authorization: Basic ";
  std::string line(kName);
  line.resize(kName.size() + text::base64::encodedLength(credentials.size()));
  text::base64::encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size(),
                       line.data() + kName.size());
  OPENSSL_cleanse(credentials.data(), credentials.size());
  return line;
}

// curl's words for a failed request: its error text, the proxy's password
// masked wherever the text repeats the proxy, and our own words where our
// own check refused the peer's certificate.
std::string failureCause(CURL* curl, CURLcode code, const char* errorText, const std::string& proxy) {
  long verifyResult = 0;
  if (code == CURLE_PEER_FAILED_VERIFICATION &&
      ((curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verifyResult) == CURLE_OK &&
        refusedForMissingSubjectAltName(verifyResult)) ||
       (curl_easy_getinfo(curl, CURLINFO_PROXY_SSL_VERIFYRESULT, &verifyResult) == CURLE_OK &&
        refusedForMissingSubjectAltName(verifyResult)))) {
    return std::string(kMissingSubjectAltNameCause);
  }
  std::string cause = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
  return proxy.empty() ? cause : withProxyMasked(cause, proxy);
}

std::string timeoutCause(Hop::Timeout timeout, const Hop& hop, const ClientLimits& bounds) {
  if (timeout == Hop::Timeout::kTcp) {
    return "TCP connection not established within " + std::to_string(hop.tcpLimit.count()) + " ms";
  }
  if (timeout == Hop::Timeout::kTls) {
    return "TLS handshake not completed within " + std::to_string(hop.tlsLimit.count()) + " ms";
  }
  if (timeout == Hop::Timeout::kSlow) {
    return "fewer than " + std::to_string(bounds.slowMinBytes) + " bytes received in " +
           std::to_string(bounds.slowWindow.count()) + " ms";
  }
  return "not completed within " + std::to_string(bounds.wholeCall.count()) + " ms, redirects included";
}

// Why the final response's body broke off.
std::string readFailureCause(CURL* curl, CURLcode code, const Hop& hop, const ClientLimits& bounds,
                             const std::string& proxy) {
  if (hop.timeout != Hop::Timeout::kNone) return timeoutCause(hop.timeout, hop, bounds);
  if (hop.bodyFailed) {
    if (hop.body->size() > hop.maxBody) return "body larger than " + std::to_string(hop.maxBody) + " bytes";
    return hop.inflater ? "the body is not valid gzip, or the memory budget refused it"
                        : "the memory budget refused the body";
  }
  return failureCause(curl, code, hop.errorText, proxy);
}

// Whether an exchange over a kept connection failed before its server
// answered anything, in a way that says the server had already given the
// connection up, so that the request did not reach it and a GET may go again
// over a new connection: an HTTP/2 GOAWAY, or a close, that crossed the
// request; or, over HTTP/2, nothing at all for a whole slow-transfer window:
// settings that allow no new stream, sent with the last response, are kept
// by curl to itself and leave the request queued inside it.
bool refusedUnanswered(CURL* curl, CURLcode code, const Hop& hop, bool overHttp2) {
  if (hop.status != 0 || hop.headBytes != 0 || hop.bodyFailed) return false;
  const bool refusedCode = code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM || code == CURLE_SEND_ERROR ||
                           code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING;
  const bool noStreamOpened = overHttp2 && hop.timeout == Hop::Timeout::kSlow;
  if (!(refusedCode && hop.timeout == Hop::Timeout::kNone) && !noStreamOpened) return false;
  long newConnections = 0;
  return curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &newConnections) == CURLE_OK && newConnections == 0;
}

// One exchange over `handle`; `refused`, when given, is set if it failed as
// refusedUnanswered() tells.
RequestOutcome exchange(HttpClient& client, std::unique_ptr<HttpHandle> handle, std::string key,
                        const HttpAddress& address, const std::string& referer, const std::string& proxy,
                        Clock::time_point deadline, memory::Buffer& body, bool* refused) {
  if (!handle) return {RequestOutcome::Kind::kRequestFailed, "out of memory", {}, {}};
  const std::string originUrl = address.originUrl();

  ClientLimits bounds = client.limits();
  Hop hop(bounds.slowMinBytes, bounds.slowWindow);
  hop.handle = handle.get();
  hop.body = &body;
  hop.maxBody = bounds.maxBody;
  hop.maxHead = bounds.maxHead;
  hop.deadline = deadline;
  hop.tcpLimit = bounds.tcpConnect;
  hop.tlsLimit = bounds.tlsHandshake;
  handle->startSetupClock(Clock::now());

  // Through an HTTP proxy a plain request names the whole address.
  bool absoluteTarget = !proxy.empty() && address.scheme == "http";
  std::string target = absoluteTarget ? originUrl.substr(0, originUrl.size() - 1) + address.target : std::string();

  CURL* curl = handle->curl();
  // The callbacks, the origin and the proxy stay as the handle's last
  // exchange set them when it had the same key (as a pooled handle has).
  if (handle->optionsSetFor() != key) {
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &onConnected);
    curl_easy_setopt(curl, CURLOPT_URL, originUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    handle->optionsSetFor() = key;
  }
  curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, absoluteTarget ? target.c_str() : address.target.c_str());
  std::string authorization = address.hasCredentials ? basicAuthorization(address) : std::string();
  curl_slist authorizationLine{authorization.data(), client.serverHeaders()};
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, address.hasCredentials ? &authorizationLine : client.serverHeaders());
  curl_easy_setopt(curl, CURLOPT_REFERER, referer.empty() ? nullptr : referer.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, hop.errorText);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &hop);
  // Only a backstop: the progress guard ends a slow set-up first.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((hop.tcpLimit + hop.tlsLimit + kConnectBackstopMargin).count()));

  const bool keptHttp2 = handle->multiplexes();
  CURLcode code = handle->perform();
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, client.serverHeaders());  // no pointer to this frame stays behind
  OPENSSL_cleanse(authorization.data(), authorization.size());
  long version = CURL_HTTP_VERSION_NONE;
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
  handle->noteConnection(hop.tlsSession, version == CURL_HTTP_VERSION_2_0);

  RequestOutcome outcome;
  if (trace::enabled()) {
    SetupFacts setup{handle->openedSocket(), std::nullopt};
    setup.untilTlsBegan = handle->untilTlsBegan();
    outcome.exchange = exchangeFacts(curl, hop.tls, setup, hop.redirect ? hop.discarded : body.size());
  }
  bool finalHeadArrived = hop.headDone && !hop.redirect;
  if (code != CURLE_OK || hop.bodyFailed) {
    if (refused != nullptr && refusedUnanswered(curl, code, hop, keptHttp2)) {
      *refused = true;
      return outcome;  // the handle and its connection are dropped
    }
    if (finalHeadArrived) {
      outcome.kind = RequestOutcome::Kind::kReadFailed;
      outcome.cause = readFailureCause(curl, code, hop, bounds, proxy);
    } else if (hop.timeout != Hop::Timeout::kNone) {
      outcome.cause = timeoutCause(hop.timeout, hop, bounds);
    } else if (hop.headTooLarge) {
      outcome.cause = "response head larger than " + std::to_string(hop.maxHead) + " bytes";
    } else if (hop.bodyFailed) {
      outcome.cause = "redirect response body larger than " + std::to_string(hop.maxBody) + " bytes";
    } else {
      outcome.cause = failureCause(curl, code, hop.errorText, proxy);
    }
    return outcome;  // the handle and its connection are dropped
  }
  if (hop.inflater && !hop.inflater->complete()) {
    outcome.kind = RequestOutcome::Kind::kReadFailed;
    outcome.cause = "the gzip stream ended early";
    return outcome;
  }
  if (hop.redirect) {
    outcome.kind = RequestOutcome::Kind::kRedirect;
    outcome.location = std::move(hop.location);
  } else {
    outcome.kind = RequestOutcome::Kind::kFinal;
  }
  client.giveBack(std::move(key), std::move(handle));
  return outcome;
}

}  // namespace

RequestOutcome performRequest(HttpClient& client, const HttpAddress& address, const std::string& referer,
                              const std::string& proxy, Clock::time_point deadline, memory::Buffer& body) {
  std::string key = address.originUrl();
  key.append(" ").append(proxy);
  bool refused = false;
  RequestOutcome outcome =
      exchange(client, client.handleFor(key), key, address, referer, proxy, deadline, body, &refused);
  if (!refused) return outcome;
  return exchange(client, client.freshHandle(), std::move(key), address, referer, proxy, deadline, body, nullptr);
}

}  // namespace vodbridge::http
