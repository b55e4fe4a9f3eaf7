// SPDX-License-Identifier: MIT
// A host application in C++ linked with -lvodbridge, on vodbridge.hpp: no
// casts, no free_ptr calls of its own.
//
//   c++ -std=c++17 host.cpp $(pkg-config --cflags --libs vodbridge) -o host
//   ./host [ADDRESS]
//
// ADDRESS is a plain http(s) address of a catalogue server: the host
// encrypts it, as a product would once, fetches it and asks it for page 1 of
// the video list.
#include <cstdio>
#include <string>

#include <vodbridge.hpp>

int main(int argc, char** argv) {
#if VODBRIDGE_VERSION_NUMBER < 10000
#error "this host needs vodbridge 1.0 or later"
#endif
  const std::string address = argc > 1 ? argv[1] : "";

  const std::string encurl = vodbridge::encrypt(address);
  std::printf("encrypt:   %s\n", encurl.c_str());
  std::printf("decrypt:   %s\n", vodbridge::decrypt(encurl).c_str());

  const std::string body = vodbridge::fetch(encurl);
  std::printf("fetch:     %s\n", body.empty() ? "(failed: empty reply)" : body.c_str());

  // A compact JSON object; "code" is 1 on success, 1001 to 1003 on failure.
  std::printf("list_page: %s\n", vodbridge::list_page(encurl, "1", "1", "24").c_str());
  return 0;
}
