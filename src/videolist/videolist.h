// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "memory/budget.h"
#include "memory/buffer.h"

namespace vodbridge::videolist {

// api_json: decrypts the base address, queries one page of the video list and
// returns the reply document (success or 1001/1002/1003 error), compact JSON.
// The body and the reshaping's working memory are claimed from `memory`; a
// refused claim throws std::bad_alloc (the boundary's 1002), or is a read
// failure while the body is read. The reply is written straight into the
// block the host receives (a reply buffer, claimed from `memory`), each
// record of the list as soon as it is read.
memory::Buffer apiJson(std::string_view encurl, std::string_view t, std::string_view pg, std::string_view h,
                      memory::MemoryClaim& memory);

// The reply for a fetched `body` of the query `fullURL`: a success reply, or
// the 1003 error reply when the body is not a JSON object. No network. With
// `memory`, the reader's and writer's memory is claimed from it (the reply
// keeps its claim); a refused claim throws std::bad_alloc. The reply stays in
// the writer's buffer, as apiJson's.
json::Written reply(std::string_view fullURL, std::string_view body, memory::MemoryClaim* memory = nullptr);

// The same, free to write over `body` (decoding strings in place needs less
// memory); afterwards `body` holds nothing of use.
json::Written replyInPlace(std::string_view fullURL, std::span<char> body, memory::MemoryClaim* memory = nullptr);

// The same reply as a string of its own.
std::string replyText(std::string_view fullURL, std::string_view body, memory::MemoryClaim* memory = nullptr);

// The 1002 reply: the body could not be read to its end. api_json also gives
// it when memory runs out, or the memory budget would be crossed, while the
// body is read or reshaped.
inline constexpr std::string_view kReadFailureReply =
    "{\"code\":1002,\"msg\":\"读取响应失败\"}";

}  // namespace vodbridge::videolist
