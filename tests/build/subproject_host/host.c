// SPDX-License-Identifier: MIT
#include "vodbridge.h"

// Encrypts a literal and frees the reply without reading it.
int main(void) {
  free_ptr(core_encrypt("text"));
  return 0;
}
