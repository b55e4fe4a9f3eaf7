#pragma once

#include <string>
#include <string_view>

namespace vodbridge {

// api_json: decrypts the base address, queries one page of the video list and
// returns the reply document (success or 1001/1002/1003 error), compact JSON.
std::string apiJson(std::string_view encurl, std::string_view t, std::string_view pg,
                    std::string_view h);

// The reply for a fetched `body` of the query `fullURL`: a success reply, or
// the 1003 error reply when the body is not a JSON object. No network.
std::string reshapeVideoList(std::string_view fullURL, std::string_view body);

// The 1002 reply: the body could not be read to its end. api_json also gives
// it when memory runs out while the body is read or reshaped.
inline constexpr std::string_view kReadFailureReply =
    "{\"code\":1002,\"msg\":\"读取响应失败\"}";

}  // namespace vodbridge
