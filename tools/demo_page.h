// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace cli {

// A sample page of a video catalogue's list answer, as such servers send it.
extern const std::string_view kDemoPage;

// The base address of a catalogue server on 127.0.0.1 at `port`, as the
// library is given it.
std::string demoBaseAddress(int port);

}  // namespace cli
