/*
 * Makes a descriptor non-blocking; distinct results for reading (-1) and setting (-2) the flags
 * let the reporting variant name the step that failed.
 */
#include "dravex/socket_util.h"

#include <fcntl.h>
#include <stdio.h>

int dravex_set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return -1;
  // The present flags are passed along, since F_SETFL replaces the whole set.
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return -2;
  return 0;
}

bool dravex_set_nonblocking_or_report(int fd) {
  int r = dravex_set_nonblocking(fd);
  if (r == -1)
    perror(
        "create_and_bind_socket():fcntl() while getting socket access flags; "
        "socket not created.");
  else if (r == -2)
    perror(
        "create_and_bind_socket():fcntl() failed while setting socket access "
        "flags; socket not created.");
  return r == 0;
}
