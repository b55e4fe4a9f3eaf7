// SPDX-License-Identifier: MIT
#include "http/fetch.h"

#include <chrono>
#include <optional>
#include <string>

#include "http/address.h"
#include "http/client.h"
#include "http/failure_text.h"
#include "http/proxy.h"
#include "http/request.h"
#include "trace/trace.h"

namespace vodbridge::http {
namespace {

// Carries out a GET as a loop with one request per turn: check the address, choose a proxy,
// perform the request into the one body buffer, then finish, fail or go on to the resolved
// Location. Failures without a final response leave through requestFailure, whose fresh result has
// no body. Between fetches, keepBody and the two-argument fetch pass a buffer from one body to the
// next on the same thread.
FetchResult requestFailure(std::string description) {
  FetchResult result;
  result.status = FetchResult::Status::kRequestFailed;
  result.description = std::move(description);
  return result;
}

// The trace line of one request of the redirect loop.
void traceRequest(int number, const std::string& address, const std::string& proxy,
                  const RequestOutcome& outcome) noexcept {
  // Indexed by the numeric value of RequestOutcome::Kind, so the names must stay in that enum's
  // order; a kind without a name would read past the end.
  constexpr std::string_view kKinds[] = {"final", "redirect", "request_failed", "read_failed"};
  trace::Line line("request");
  try {
    line.add("hop", number)
        .add("method", "GET")
        .add("url", withPasswordMasked(address))
        .add("proxy", proxy.empty() ? std::string("-") : withPasswordMasked(proxy))
        .add(outcome.exchange)
        .add("outcome", kKinds[static_cast<int>(outcome.kind)]);
    if (!outcome.cause.empty()) line.add("cause", outcome.cause);
    if (outcome.kind == RequestOutcome::Kind::kRedirect) {
      line.add("redirect", withPasswordMasked(resolveReference(address, outcome.location)));
    }
  } catch (...) {
    // out of memory: the line so far
  }
  line.write();
}

}  // namespace

// The use of the body buffer a thread keeps.
struct BodyBuffer;
using KeptBodies = memory::PerThread<memory::Buffer, BodyBuffer>;

void keepBody(memory::Buffer&& body) {
  if (body.storage() == memory::Storage::kPages) {
    KeptBodies::keep(std::move(body));
  } else {
    body.reset();
  }
}

FetchResult fetch(std::string_view address) {
  memory::MemoryClaim memory;
  FetchResult result = fetch(address, memory);
  // `memory` is destroyed on return while the body lives on in the caller, so the body has to let
  // go of its claim first.
  result.body.unclaim();
  return result;
}

FetchResult fetch(std::string_view address, memory::MemoryClaim& memory) { return fetch(address, memory, KeptBodies::take()); }

FetchResult fetch(std::string_view address, memory::MemoryClaim& memory, memory::Buffer body) {
  std::string current(address);
  AddressCheck check = checkAddress(current);
  if (!check.usable) return requestFailure(describeFailure(current, check.problem));

  HttpClient& client = HttpClient::instance();
  if (!client.startupProblem().empty()) return requestFailure(describeFailure("Get", current, client.startupProblem()));
  // Fixed once before the loop, so all redirects share it: with the default limit, ten requests
  // together get 30 minutes, not 30 each.
  const auto deadline = std::chrono::steady_clock::now() + client.limits().wholeCall;
  std::optional<HttpAddress> previous;
  std::string previousAddress;
  FetchResult result;
  result.body = std::move(body);
  result.body.clear();
  (void)result.body.claimFrom(memory);  // a kept buffer the budget has no room for is let go: start small
  for (int request = 1;; ++request) {
    HttpAddress& hop = check.address;
    std::string referer;
    // No referer goes with the first request, nor with a step down from https to http; a step from
    // http up to https does send one.
    if (previous && !(previous->scheme == "https" && hop.scheme == "http")) {
      referer = refererForm(previousAddress);
    }
    // Chosen anew for each hop, because a redirect can change the scheme, host or port that the
    // choice depends on.
    ProxyChoice proxy = chooseProxy(client.proxies(), hop.scheme, hop.host, hop.effectivePort());
    if (proxy.refusedInCgi) {
      return requestFailure(describeFailure(
          "Get", current, "HTTP proxy refused: the process runs as a CGI program (REQUEST_METHOD is set)"));
    }
    RequestOutcome outcome = performRequest(client, hop, referer, proxy.proxy, deadline, result.body);
    if (trace::enabled()) traceRequest(request, current, proxy.proxy, outcome);
    switch (outcome.kind) {
      case RequestOutcome::Kind::kFinal:
        result.status = FetchResult::Status::kBody;
        return result;
      case RequestOutcome::Kind::kReadFailed:
        result.status = FetchResult::Status::kReadFailed;
        // The part of the body that did arrive is dropped, and the cause is passed on bare,
        // whereas request failures also name the address.
        result.body.reset();
        result.description = std::move(outcome.cause);
        return result;
      case RequestOutcome::Kind::kRequestFailed:
        return requestFailure(describeFailure("Get", current, outcome.cause));
      case RequestOutcome::Kind::kRedirect:
        break;
    }
    // Credentials go with the next request only when its address carries
    // them: a relative Location keeps them by reference resolution, an
    // absolute one has its own or none, whatever server it names.
    std::string next = resolveReference(current, outcome.location);
    // The tenth request is still sent, but a redirect in its answer is not followed, so at most
    // nine are; the message names the address that would have come next.
    if (request == kMaxRequests) {
      return requestFailure(describeFailure("Get", next, "stopped after " + std::to_string(kMaxRequests) + " redirects"));
    }
    // `hop` refers into `check`, so it must be moved out before `check` is assigned below.
    // `current` may be moved only now that `next` has been resolved against it.
    previous = std::move(hop);
    previousAddress = std::move(current);
    current = std::move(next);
    check = checkAddress(current);
    if (!check.usable) return requestFailure(describeFailure(current, check.problem));
  }
}

}  // namespace vodbridge::http
