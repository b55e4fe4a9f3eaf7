// SPDX-License-Identifier: MIT
/* A host linked against an installed vodbridge (-lvodbridge). */
#include <stdio.h>
#include <string.h>

#include <vodbridge.h>

int main(void) {
  char text[] = "consumer";
  char* cipher = core_encrypt(text);
  char* plain = core_decrypt(cipher);
  // Null arguments still yield readable replies: an empty string here, a JSON document below.
  char* body = get_url(NULL);
  char* reply = api_json(NULL, NULL, NULL, NULL);
  // Eight bytes pad to one 16-byte cipher block, which Base64 writes as 24 characters.
  int ok =
      strlen(cipher) == 24 && strcmp(plain, text) == 0 && body[0] == '\0' && strncmp(reply, "{\"code\":", 8) == 0;
  free_ptr(reply);
  free_ptr(body);
  free_ptr(plain);
  free_ptr(cipher);
  puts(ok ? "consumer: ok" : "consumer: wrong replies");
  return ok ? 0 : 1;
}
