// SPDX-License-Identifier: MIT
/*
 * A host application in C that loads vodbridge at run time and calls each of
 * its five functions.
 *
 *   cc -std=c11 host.c -o host -ldl        (with the header beside it, or
 *                                            -I/usr/include when installed)
 *   ./host [LIBRARY [ADDRESS]]
 *
 * LIBRARY is the file name handed to dlopen (default "libvodbridge.so.1", the
 * SONAME, found through the usual library search path). ADDRESS is a plain
 * http(s) address: the host encrypts it, as a product would once, fetches it
 * with get_url and asks it for page 1 of the video list with api_json.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "vodbridge.h"

/* The five exports, as the header declares them. */
struct vodbridge {
  char* (*core_encrypt)(char* cdata);
  char* (*core_decrypt)(char* cdata);
  char* (*get_url)(char* encurl);
  char* (*api_json)(char* encurl, char* c_t, char* c_pg, char* c_h);
  void (*free_ptr)(char* ptr);
};

/* dlsym returns an object pointer; POSIX allows reading it as a function
 * pointer this way. */
static int bind(void* library, const char* name, void* slot) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "host: %s: %s\n", name, dlerror());
    return 0;
  }
  *(void**)slot = symbol;
  return 1;
}

int main(int argc, char** argv) {
  const char* file = argc > 1 ? argv[1] : "libvodbridge.so.1";
  char* address = argc > 2 ? argv[2] : "";

  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "host: %s\n", dlerror());
    return 1;
  }
  struct vodbridge vb;
  if (!bind(library, "core_encrypt", &vb.core_encrypt) || !bind(library, "core_decrypt", &vb.core_decrypt) ||
      !bind(library, "get_url", &vb.get_url) || !bind(library, "api_json", &vb.api_json) ||
      !bind(library, "free_ptr", &vb.free_ptr)) {
    return 1;
  }

  /* Every reply is the host's to read and then to hand back to free_ptr,
   * once. A reply is never NULL; failures are empty replies (the cipher,
   * get_url) or a JSON error reply (api_json). */
  char* encurl = vb.core_encrypt(address);
  printf("core_encrypt: %s\n", encurl);

  char* decrypted = vb.core_decrypt(encurl);
  printf("core_decrypt: %s\n", decrypted);
  vb.free_ptr(decrypted);

  char* body = vb.get_url(encurl);
  printf("get_url:      %s\n", body[0] == '\0' ? "(failed: empty reply)" : body);
  vb.free_ptr(body);

  char t[] = "1", pg[] = "1", h[] = "24";
  char* page = vb.api_json(encurl, t, pg, h);
  printf("api_json:     %s\n", page);
  vb.free_ptr(page);

  vb.free_ptr(encurl);
  return 0;
}
