// SPDX-License-Identifier: MIT
/* The build-time version check a host makes: compiled with
 * -DNEEDED=<MAJOR * 10000 + MINOR * 100 + PATCH>, it fails to build when the
 * installed headers are older. */
#include <stdio.h>

#include <vodbridge.h>

#if VODBRIDGE_VERSION_NUMBER < NEEDED
#error "vodbridge is older than needed"
#endif

#if VODBRIDGE_VERSION_NUMBER != \
    VODBRIDGE_VERSION_MAJOR * 10000 + VODBRIDGE_VERSION_MINOR * 100 + VODBRIDGE_VERSION_PATCH
#error "VODBRIDGE_VERSION_NUMBER does not match its parts"
#endif

int main(void) {
  printf("%d.%d.%d %s %d\n", VODBRIDGE_VERSION_MAJOR, VODBRIDGE_VERSION_MINOR, VODBRIDGE_VERSION_PATCH,
         VODBRIDGE_VERSION_STRING, VODBRIDGE_VERSION_NUMBER);
  return 0;
}
