// SPDX-License-Identifier: MIT
/* Must not compile with -Werror: a reply that is dropped is a leak. */
#include <vodbridge.h>

int main(void) {
  char text[] = "dropped";
  core_encrypt(text);
  return 0;
}
