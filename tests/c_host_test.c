/* A host in plain C: loads the library by file name and calls it through
 * dlsym, as host applications do. Compiling it as C also checks the header. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "vodbridge.h"

/* Resolves the five exports, then makes an encrypt and decrypt round trip followed by calls with
   NULL arguments. A failed check only adds to this counter, so later checks still run, and main
   returns 1 if it ends above zero. Replies go back through the library's own release function
   before the library is closed. */
static int failures = 0;

#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

typedef char* (*unary_fn)(char*);
typedef char* (*api_json_fn)(char*, char*, char*, char*);
typedef void (*free_fn)(char*);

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
  /* POSIX's way to turn dlsym's object pointer into a function pointer. */
  unary_fn encrypt, decrypt, fetch;
  api_json_fn list;
  free_fn release;
  *(void**)&encrypt = dlsym(lib, "core_encrypt");
  *(void**)&decrypt = dlsym(lib, "core_decrypt");
  *(void**)&fetch = dlsym(lib, "get_url");
  *(void**)&list = dlsym(lib, "api_json");
  *(void**)&release = dlsym(lib, "free_ptr");
  CHECK(encrypt && decrypt && fetch && list && release);
  /* A missing symbol has to end the run here, because the calls below would go through a null
     pointer. */
  if (failures) return 1;

  char text[] = "hello";
  char* cipher = encrypt(text);
  CHECK(strcmp(cipher, "LQk6MQBy7uyFH10BmEwKVw==") == 0);
  char* plain = decrypt(cipher);
  CHECK(strcmp(plain, "hello") == 0);
  release(plain);
  release(cipher);

  char* empty = decrypt(NULL);
  CHECK(empty != NULL && empty[0] == '\0');
  release(empty);

  char* body = fetch(NULL);
  CHECK(body != NULL && body[0] == '\0');
  release(body);

  /* Only the shape of the reply is checked: a JSON object with a code field. */
  char* reply = list(NULL, NULL, NULL, NULL);
  CHECK(reply != NULL && reply[0] == '{' && strstr(reply, "\"code\":") != NULL);
  release(reply);

  /* This has to precede dlclose, which may unmap the code that release points to. */
  release(NULL);
  dlclose(lib);
  if (failures == 0) printf("c host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
