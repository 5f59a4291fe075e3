#include "lineio.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

ssize_t line_read(int fd, void* buf, size_t len, double timeout) {
  if (fd < 0) return DRAVEX_LINE_LOST;
  if (len == 0) return DRAVEX_LINE_TIMEOUT;
  if (!(timeout <= 1.0)) timeout = 1.0;
  if (timeout < 0) timeout = 0;
  struct pollfd p = {fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, (int)(timeout * 1000.0 + 0.5));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return DRAVEX_LINE_LOST;
  if (r == 0) return DRAVEX_LINE_TIMEOUT;
  if (p.revents & POLLNVAL) return DRAVEX_LINE_LOST;
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n > 0) return n;
    if (n == 0) return DRAVEX_LINE_LOST;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Ready without bytes: a hang-up with nothing left to read.
      return (p.revents & (POLLHUP | POLLERR)) ? DRAVEX_LINE_LOST
                                               : DRAVEX_LINE_TIMEOUT;
    }
    return DRAVEX_LINE_LOST;
  }
}

int line_write_all(int fd, const void* buf, size_t len) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  const char* p = (const char*)buf;
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n > 0) {
      p += n;
      len -= (size_t)n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd pw = {fd, POLLOUT, 0};
      int r = poll(&pw, 1, 1000);
      if (r < 0 && errno != EINTR) return -1;
      if (r == 0) {
        errno = ETIMEDOUT;
        return -1;
      }
      if (r > 0 && (pw.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        errno = EIO;
        return -1;
      }
      continue;
    }
    if (n == 0) errno = EIO;
    return -1;
  }
  return 0;
}
