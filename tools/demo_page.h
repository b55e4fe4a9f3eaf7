// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace cli {

// A sample page of a video catalogue's list answer, as such servers send it.
extern const std::string_view kDemoPage;

}  // namespace cli
