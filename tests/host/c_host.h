// SPDX-License-Identifier: MIT
/* What the C host tests share: a failure counter with CHECK, the library's
 * exports found by name, as host applications find them, and a cipher check. */
#ifndef VODBRIDGE_TESTS_C_HOST_H
#define VODBRIDGE_TESTS_C_HOST_H

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

typedef char* (*unary_fn)(char*);
typedef char* (*api_json_fn)(char*, char*, char*, char*);
typedef void (*free_fn)(char*);

struct exports {
  unary_fn encrypt, decrypt, fetch;
  api_json_fn list;
  free_fn release;
};

/* Looks up the five exports in `lib`; returns 0 when one is missing. */
static int find_exports(void* lib, struct exports* out) {
  /* POSIX's way to turn dlsym's object pointer into a function pointer. */
  *(void**)&out->encrypt = dlsym(lib, "core_encrypt");
  *(void**)&out->decrypt = dlsym(lib, "core_decrypt");
  *(void**)&out->fetch = dlsym(lib, "get_url");
  *(void**)&out->list = dlsym(lib, "api_json");
  *(void**)&out->release = dlsym(lib, "free_ptr");
  return out->encrypt && out->decrypt && out->fetch && out->list && out->release;
}

/* Encrypts "hello" to its known cipher text (test passphrase) and back. */
static void check_cipher_round_trip(const struct exports* lib) {
  char text[] = "hello";
  char* cipher = lib->encrypt(text);
  CHECK(strcmp(cipher, "LQk6MQBy7uyFH10BmEwKVw==") == 0);
  char* plain = lib->decrypt(cipher);
  CHECK(strcmp(plain, "hello") == 0);
  lib->release(plain);
  lib->release(cipher);
}

#endif
