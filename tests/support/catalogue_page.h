// SPDX-License-Identifier: MIT
#pragma once
// Generated pages of a video catalogue's list answer, shaped like those that
// real servers send: a couple of dozen members per record, Chinese and ASCII
// text, HTML in descriptions, escaped slashes, several play sources in `dl`.
#include <cstdio>
#include <string>

namespace testsupport {

inline std::string cataloguePage(int records) {
  static const char* const kNames[] = {"山海之间", "Night Harbor 夜港", "星际信使", "长安十二时辰",
                                       "The Quiet Sea", "风起陇西", "白夜追凶", "Summer Rain 夏雨"};
  static const char* const kTypes[] = {"国产剧", "动作片", "动漫", "纪录片"};
  std::string page = "{\"code\":1,\"msg\":\"数据列表\",\"page\":1,\"pagecount\":" +
                     std::to_string(9000 / records + 1) + ",\"limit\":\"" + std::to_string(records) +
                     "\",\"total\":9000,\"list\":[";
  char buffer[1024];
  for (int r = 0; r < records; ++r) {
    const int id = 30000 + r;
    if (r > 0) page += ',';
    std::snprintf(buffer, sizeof buffer,
                  "{\"vod_id\":%d,\"type_id\":%d,\"type_id_1\":1,\"group_id\":0,\"type_name\":\"%s\","
                  "\"vod_name\":\"%s\",\"vod_sub\":\"\",\"vod_en\":\"series%d\",\"vod_status\":1,"
                  "\"vod_letter\":\"S\",\"vod_tag\":\"剧情,悬疑\",\"vod_class\":\"剧情,悬疑,犯罪\","
                  "\"vod_pic\":\"https:\\/\\/img.example.net\\/upload\\/vod\\/20240518\\/%d.jpg\","
                  "\"vod_actor\":\"林川,苏晓,Chan Ka-ming,李维\",\"vod_director\":\"周远\","
                  "\"vod_remarks\":\"更新至第%d集\",\"vod_pubdate\":\"2024-05-18\",\"vod_total\":%d,"
                  "\"vod_serial\":\"%d\",\"vod_area\":\"大陆\",\"vod_lang\":\"国语\",\"vod_year\":\"2024\","
                  "\"vod_isend\":0,\"vod_hits\":%d,\"vod_score\":\"%d.%d\",\"vod_score_num\":%d,"
                  "\"vod_time\":\"2024-05-18 21:%02d:%02d\",\"vod_time_add\":%d,\"vod_douban_score\":7.8,"
                  "\"vod_play_from\":\"m3u8$$$mp4\",\"vod_play_server\":\"no$$$no\",\"vod_play_note\":\"$$$\",",
                  id, 6 + r % 8, kTypes[r % 4], kNames[r % 8], id, id, 12, 24, 12, r * 37 % 100000,
                  6 + r % 4, r % 10, r * 13 % 5000, r % 60, r * 7 % 60, 1716038000 + r);
    page += buffer;
    page += "\"vod_content\":\"<p>一座海边小城里，两代人的故事缓缓展开。警探林川在一次例行调查中，"
            "发现了二十年前一桩旧案的线索。The past & the present meet at the harbour.<\\/p>\",";
    for (int source = 0; source < 2; ++source) {
      page += source == 0 ? "\"dl\":{\"m3u8\":\"" : "\",\"mp4\":\"";
      for (int episode = 1; episode <= 12; ++episode) {
        if (episode > 1) page += '#';
        std::snprintf(buffer, sizeof buffer,
                      source == 0 ? "第%02d集$https:\\/\\/v1.example.net\\/20240518\\/%d\\/%02d\\/index.m3u8"
                                  : "第%02d集$https://v2.example.net/share/%d-%02d.mp4",
                      episode, id, episode);
        page += buffer;
      }
    }
    page += "\"}}";
  }
  page += "]}";
  return page;
}

}  // namespace testsupport
