// SPDX-License-Identifier: MIT
/* A host that loads the library, uses it (the process-wide HTTP client
 * included), unloads it, loads it again and uses it again. The library is
 * linked so that it stays mapped after dlclose: its client, which is never
 * torn down, must still work after the second dlopen. */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "c_host.h"

/* --- a keep-alive HTTP/1.1 server on 127.0.0.1 answering "ok" --- */

static const char kResponse[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";

// Runs in its own detached thread for each connection. The socket arrives as an integer packed
// into the thread argument, and this thread owns it until the close at the end.
static void* serve_connection(void* arg) {
  int fd = (int)(long)arg;
  char request[4096];
  size_t held = 0;
  for (;;) {
    ssize_t got = recv(fd, request + held, sizeof request - 1 - held, 0);
    if (got <= 0) break;
    held += (size_t)got;
    request[held] = '\0';
    char* end;
    // TCP keeps no request boundaries: one recv may bring half a header block or several, so each
    // blank line found gets one reply and the remainder waits for more.
    while ((end = strstr(request, "\r\n\r\n")) != NULL) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE would
      // end the whole test process.
      if (send(fd, kResponse, sizeof kResponse - 1, MSG_NOSIGNAL) < 0) goto done;
      size_t used = (size_t)(end + 4 - request);
      // The extra byte carries the terminator along for the next strstr: with 50 bytes held and 40
      // used, 11 move and the last is the zero.
      memmove(request, request + used, held - used + 1);
      held -= used;
    }
    if (held == sizeof request - 1) break;
  }
done:
  close(fd);
  return NULL;
}

static void* accept_loop(void* arg) {
  int listener = (int)(long)arg;
  for (;;) {
    int fd = accept(listener, NULL, NULL);
    if (fd < 0) return NULL;
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve_connection, (void*)(long)fd) == 0) {
      pthread_detach(thread);
    } else {
      close(fd);
    }
  }
}

static int start_server(void) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0, left by the memset, lets the kernel choose a free port, and getsockname reads it back.
  // Listening starts before the return, so early connections queue even if accept_loop has not run
  // yet.
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listener, 16) != 0 || getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
    perror("server");
    exit(1);
  }
  pthread_t thread;
  if (pthread_create(&thread, NULL, accept_loop, (void*)(long)listener) != 0) exit(1);
  pthread_detach(thread);
  return ntohs(address.sin_port);
}

/* --- one load, use and unload of the library --- */

static void use_library(const char* path, int port, int round) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "round %d: dlopen: %s\n", round, dlerror());
    exit(1);
  }
  struct exports lib_exports;
  if (!find_exports(lib, &lib_exports)) {
    fprintf(stderr, "round %d: missing exports\n", round);
    exit(1);
  }
  unary_fn encrypt = lib_exports.encrypt, fetch = lib_exports.fetch;
  api_json_fn list = lib_exports.list;
  free_fn release = lib_exports.release;

  check_cipher_round_trip(&lib_exports);

  char address[64];
  snprintf(address, sizeof address, "http://127.0.0.1:%d/", port);
  char* encrypted_address = encrypt(address);
  for (int call = 0; call < 3; ++call) {
    char* body = fetch(encrypted_address);
    CHECK(strcmp(body, "ok") == 0);
    release(body);
  }
  char one[] = "1";
  // The server answers "ok" here too, so only the outer shape of the reply is checked, not a
  // particular code.
  char* reply = list(encrypted_address, one, one, one);
  CHECK(reply[0] == '{' && strstr(reply, "\"code\":") != NULL);
  release(reply);
  release(encrypted_address);

  // Every string must be released before this, since release is itself a function of the library.
  CHECK(dlclose(lib) == 0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  int port = start_server();
  // All rounds share one process and one server, so rounds 2 and 3 meet whatever client state
  // round 1 left.
  for (int round = 1; round <= 3; ++round) use_library(argv[1], port, round);
  if (failures == 0) printf("unload: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
