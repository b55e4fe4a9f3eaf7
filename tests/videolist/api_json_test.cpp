// SPDX-License-Identifier: MIT
// api_json end to end through the C export against loopback servers: the
// query the server sees, the reply for what it sends, and the error replies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cipher/cipher.h"
#include "loopback/http_server.h"
#include "support/reply.h"
#include "support/test_environment.h"
#include "support/test_seams.h"
#include "vodbridge.h"

namespace {

using loopback::HttpServer;
using loopback::Request;
using loopback::Response;

// Direct connections and the system trust store, whatever this shell has set.
const bool kStartedWithoutSettings = [] {
  // Being the initializer of a namespace-scope constant, this runs in the file's static
  // initialization, ahead of the test registrations further down. The returned bool only gives the
  // constant a value.
  testsupport::startWithSettings();
  return true;
}();

// The arguments are taken by value so that data() gives a writable, NUL-terminated buffer owned by
// this call. The concurrent test relies on that, passing one address from eight threads.
std::string apiJson(std::string encurl, std::string t, std::string pg, std::string h) {
  return testsupport::takeReply(api_json(encurl.data(), t.data(), pg.data(), h.data()));
}

// The written form of `text` inside a JSON string, for the few characters
// that occur in these addresses.
std::string escapedAmpersands(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '&' ? std::string("\\u0026") : std::string(1, c);
  return out;
}

TEST(ApiJson, QueryTextAndReply) {
  HttpServer server([](const Request&) {
    return Response::text(
        200, "{\"page\":1,\"pagecount\":9,\"limit\":\"20\",\"total\":171,"
             "\"list\":[{\"vod_name\":\"星河\",\"dl\":{\"m3u8\":\"第1集$http://v/1.m3u8\",\"mp4\":\"HD$http://v/1.mp4\"}}]}",
        {"Content-Type: application/json"});
  });
  const std::string base = server.url("/api.php/provide/vod/");
  // The address goes in encrypted. The empty h still appears in the query as "h=", as do ids and
  // wd, for which api_json has no argument.
  const std::string reply = apiJson(vodbridge::cipher::encrypt(base), "1", "2", "");

  const std::string query = "?ac=videolist&t=1&pg=2&h=&ids=&wd=";
  // An assertion rather than an expectation, since the next line indexes the first request.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api.php/provide/vod/" + query);
  // limit comes back as pagesize, still a string, and total as recordcount. Two sources give two
  // "$$$" in the note, hence six dollar signs.
  EXPECT_EQ(reply,
            "{\"code\":1,\"data\":[{\"dl\":{\"m3u8\":\"第1集$http://v/1.m3u8\",\"mp4\":\"HD$http://v/1.mp4\"},"
            "\"vod_name\":\"星河\",\"vod_play_from\":\"m3u8$$$mp4\",\"vod_play_note\":\"$$$$$$\","
            "\"vod_play_server\":\"no$$$no$$$\",\"vod_play_url\":\"第1集$http://v/1.m3u8$$$HD$http://v/1.mp4\"}],"
            "\"msg\":\"json\",\"page\":{\"page\":1,\"pagecount\":9,\"pagesize\":\"20\",\"recordcount\":171,"
            "\"url\":\"" + escapedAmpersands(base + query) + "\"}}");
}

TEST(ApiJson, ValuesAreInsertedAsTheyAre) {
  HttpServer server([](const Request&) { return Response::text(200, "null"); });
  const std::string base = server.url("/list?x=1");
  const std::string reply = apiJson(vodbridge::cipher::encrypt(base), "a+b", "%41", "é");
  ASSERT_EQ(server.requests().size(), 1u);
  // Nothing is percent-encoded or decoded, so %41 does not become A. A second "?" is added even
  // though the address already has one.
  EXPECT_EQ(server.requests()[0].target, "/list?x=1?ac=videolist&t=a+b&pg=%41&h=é&ids=&wd=");
  EXPECT_NE(reply.find("\"url\":\"" + escapedAmpersands(base + "?ac=videolist&t=a+b&pg=%41&h=é&ids=&wd=") + "\""),
            std::string::npos)
      << reply;
}

TEST(ApiJson, ErrorReplies) {
  // An address that does not decrypt: the request goes to the bare query text.
  EXPECT_EQ(apiJson("not cipher text", "1", "2", ""),
            "{\"code\":1001,\"msg\":\"HTTP请求失败: Get \\\"?ac=videolist\\u0026t=1\\u0026pg=2\\u0026h=\\u0026ids="
            "\\u0026wd=\\\": unsupported protocol scheme \\\"\\\"\"}");

  // The header promises 100 bytes but only 10 follow before the connection closes, so reading the
  // body fails before any parsing.
  HttpServer cutShort([](const Request&) {
    return Response{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"page\":1,", Response::Then::kClose};
  });
  EXPECT_EQ(apiJson(vodbridge::cipher::encrypt(cutShort.url("/")), "", "", ""),
            "{\"code\":1002,\"msg\":\"读取响应失败\"}");

  const std::string html = "<html><body>503 Try later!</body></html>";
  // The status 503 is not an error by itself: the body is still read, and the reply is 1003
  // because it is not JSON.
  HttpServer htmlPage([&html](const Request&) { return Response::text(503, html); });
  const std::string base = htmlPage.url("/");
  EXPECT_EQ(apiJson(vodbridge::cipher::encrypt(base), "", "", ""),
            "{\"code\":1003,\"msg\":\"JSON格式错误, url: " +
                escapedAmpersands(base + "?ac=videolist&t=&pg=&h=&ids=&wd=") +
                ", response: \\u003chtml\\u003e\\u003cbody\\u003e503 Try later!\\u003c/body\\u003e"
                "\\u003c/html\\u003e\"}");
}

TEST(ApiJson, GzipBodiesAreReadInflated) {
  const std::string body = "{\"page\":7,\"list\":[{\"dl\":{}}]}";
  HttpServer server([&body](const Request&) {
    return Response::text(200, loopback::gzipCompress(body), {"Content-Encoding: gzip"});
  });
  const std::string reply = apiJson(vodbridge::cipher::encrypt(server.url("/")), "", "", "");
  EXPECT_TRUE(reply.starts_with("{\"code\":1,\"data\":[{\"dl\":{},\"vod_play_from\":\"\",")) << reply;
  EXPECT_NE(reply.find("\"page\":{\"page\":7,"), std::string::npos) << reply;
}

TEST(ApiJson, ConcurrentCallsGetTheirOwnReplies) {
  HttpServer server([](const Request& request) {
    // Each thread asks for its own page number and gets it back.
    const std::size_t at = request.target.find("&pg=") + 4;
    // The page number runs from behind "&pg=" to the next "&", which is there because "&h="
    // follows pg in the query.
    const std::string pg = request.target.substr(at, request.target.find('&', at) - at);
    return Response::text(200, "{\"page\":" + pg + ",\"list\":[{\"dl\":{\"a\":\"" + pg + "\"}}]}");
  });
  const std::string encurl = vodbridge::cipher::encrypt(server.url("/"));
  // One slot for each thread, so the counts need no lock; they are read only after the joins.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. What is captured by reference
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        // With fewer than 100 rounds the numbers never repeat across threads: thread 3 in round 7
        // asks for 307.
        const std::string pg = std::to_string(t * 100 + round);
        const std::string reply = apiJson(encurl, "1", pg, "");
        // The closing quote and the comma belong to the search, or page 1 would also be found in a
        // reply for 100.
        if (reply.find("\"vod_play_url\":\"" + pg + "\"") == std::string::npos ||
            reply.find("\"page\":{\"page\":" + pg + ",") == std::string::npos) {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
