// SPDX-License-Identifier: MIT
/* A host in plain C: loads the library by file name and calls it through
 * dlsym, as host applications do. Compiling it as C also checks the header. */
#include <string.h>

#include "c_host.h"
#include "vodbridge.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  struct exports lib_exports;
  CHECK(find_exports(lib, &lib_exports));
  if (failures) return 1;
  unary_fn decrypt = lib_exports.decrypt, fetch = lib_exports.fetch;
  api_json_fn list = lib_exports.list;
  free_fn release = lib_exports.release;

  check_cipher_round_trip(&lib_exports);

  char* empty = decrypt(NULL);
  CHECK(empty != NULL && empty[0] == '\0');
  release(empty);

  char* body = fetch(NULL);
  CHECK(body != NULL && body[0] == '\0');
  release(body);

  /* NULL arguments read as empty: the address is the bare query, which has
   * no scheme. */
  char* reply = list(NULL, NULL, NULL, NULL);
  CHECK(
      reply != NULL &&
      strcmp(reply,
             "{\"code\":1001,\"msg\":\"HTTP请求失败: Get \\\"?ac=videolist\\u0026t=\\u0026pg=\\u0026h=\\u0026ids="
             "\\u0026wd=\\\": unsupported protocol scheme \\\"\\\"\"}") == 0);
  release(reply);

  release(NULL);
  dlclose(lib);
  if (failures == 0) printf("c host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
