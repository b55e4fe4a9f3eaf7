// SPDX-License-Identifier: MIT
#include "demo_page.h"

namespace cli {

// Supplies a fixed JSON list page and builds the base address of a local server that can serve it.
// The page is consistent in itself: it holds three entries, and 12 pages of 3 make the total of
// 36. The entries vary in their "dl" object, which has two members, then three, then none, and
// slashes appear both escaped and bare. As a raw string it keeps each backslash as written. The
// extern declaration in the header gives this constant external linkage, which a const at
// namespace scope would otherwise lack.
const std::string_view kDemoPage =
    R"json({"code":1,"msg":"数据列表","page":1,"pagecount":12,"limit":"3","total":36,
"list":[
 {"vod_id":3021,"type_id":13,"type_name":"国产剧","vod_name":"山海之间","vod_en":"shanhaizhijian",
  "vod_time":"2024-05-18 21:03:11","vod_remarks":"更新至第3集","vod_year":"2024","vod_area":"大陆",
  "vod_lang":"国语","vod_score":"8.6","vod_actor":"林川,苏晓","vod_director":"周远",
  "vod_pic":"https:\/\/img.example.net\/upload\/vod\/3021.jpg",
  "vod_content":"<p>一座海边小城里，两代人的故事。<\/p>",
  "vod_play_from":"m3u8","vod_play_url":"",
  "dl":{"m3u8":"第01集$https:\/\/v1.example.net\/3021\/01\/index.m3u8#第02集$https:\/\/v1.example.net\/3021\/02\/index.m3u8#第03集$https:\/\/v1.example.net\/3021\/03\/index.m3u8",
        "mp4":"第01集$https://v2.example.net/3021/01.mp4#第02集$https://v2.example.net/3021/02.mp4#第03集$https://v2.example.net/3021/03.mp4"}},
 {"vod_id":3022,"type_id":6,"type_name":"动作片","vod_name":"Night Harbor 夜港","vod_en":"night harbor",
  "vod_time":"2024-05-18 20:47:55","vod_remarks":"HD中字","vod_year":"2023","vod_area":"香港",
  "vod_lang":"粤语","vod_score":"7.9","vod_actor":"Chan Ka-ming, Lee Wai","vod_director":"Ho Sun",
  "vod_pic":"https:\/\/img.example.net\/upload\/vod\/3022.jpg",
  "vod_content":"A harbour detective & a smuggler: one night, one deal.",
  "dl":{"hd":"正片$https:\/\/v1.example.net\/3022\/index.m3u8","backup":"正片$https://v3.example.net/3022.m3u8?sign=a1&t=1716038875","mp4":"正片$https://v2.example.net/3022.mp4"}},
 {"vod_id":3023,"type_id":4,"type_name":"动漫","vod_name":"星际信使","vod_en":"xingjixinshi",
  "vod_time":"2024-05-18 19:30:02","vod_remarks":"已完结","vod_year":"2022","vod_area":"日本",
  "vod_lang":"日语","vod_score":"9.1","vod_actor":"","vod_director":"",
  "vod_pic":"https:\/\/img.example.net\/upload\/vod\/3023.jpg",
  "vod_content":"<p>信使穿越星海，把最后一封信送到。<\/p>",
  "dl":{}}
]}
)json";

std::string demoBaseAddress(int port) {
  // The port is written in decimal without a range check, and the path ends in a slash.
  return "http://127.0.0.1:" + std::to_string(port) + "/api.php/provide/vod/";
}

}  // namespace cli
