// SPDX-License-Identifier: MIT
#pragma once
// A listening TCP socket on 127.0.0.1, at a port the system picks.

#include <cstdint>
#include <optional>

namespace loopback {

struct Listener {
  int socket;  // close-on-exec; the caller closes it
  std::uint16_t port;
};

// Nullopt when the socket cannot be made, bound or set listening (nothing
// is left open then).
std::optional<Listener> listenOnLoopback(int backlog);

}  // namespace loopback
