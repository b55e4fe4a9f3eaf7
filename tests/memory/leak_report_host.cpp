// SPDX-License-Identifier: MIT
// A host that leaks one reply on purpose while the library keeps blocks for
// its threads (one of them still running at exit). Run under ASan, the leak
// check must name exactly that one reply: kept blocks are not leaks, and
// keeping them hides no real one.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "vodbridge.h"

int main() {
  char notCipher[] = "not cipher text";
  char t[] = "1", pg[] = "1", h[] = "";
  std::mutex mutex;
  std::condition_variable cv;
  bool called = false;
  std::thread alive([&] {
    free_ptr(api_json(notCipher, t, pg, h));  // the writer's buffer is kept by this thread
    {
      std::lock_guard lock(mutex);
      called = true;
    }
    cv.notify_one();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // still running at exit
  });
  alive.detach();
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return called; });
  }
  free_ptr(api_json(notCipher, t, pg, h));
  // Leaked by a thread that then ends, so that no stack still points at it.
  std::thread([&] {
    char* leaked = api_json(notCipher, t, pg, h);  // never freed
    std::printf("leaked a reply of %zu bytes\n", std::strlen(leaked));
  }).join();
  std::exit(0);
}
