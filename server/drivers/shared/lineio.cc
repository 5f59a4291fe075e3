/*
 * Each operation pairs its system call with poll, so a descriptor that is not ready costs a
 * limited wait and not a busy loop. line_read and line_write_all poll directly, while
 * line_tcp_connect waits through line_wait, which runs its poll in slices under WorkerWait.
 * Failures of the last three leave a reason, in errno or in *why.
 */
#include "lineio.h"

#include <errno.h>
#include <math.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravex/dravex.h"
#include "dravex/driver.h"

ssize_t line_read(int fd, void* buf, size_t len, double timeout) {
  if (fd < 0) return DRAVEX_LINE_LOST;
  if (len == 0) return DRAVEX_LINE_TIMEOUT;
  // The negated comparison also catches NaN, which becomes 1 s; a plain "timeout > 1.0" would let
  // it through to the cast below.
  if (!(timeout <= 1.0)) timeout = 1.0;
  if (timeout < 0) timeout = 0;
  struct pollfd p = {fd, POLLIN, 0};
  int r;
  do {
    // Adding 0.5 rounds to the nearest millisecond: 0.0126 s gives 13, and anything under half a
    // millisecond gives 0, a check without waiting.
    r = poll(&p, 1, (int)(timeout * 1000.0 + 0.5));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return DRAVEX_LINE_LOST;
  if (r == 0) return DRAVEX_LINE_TIMEOUT;
  if (p.revents & POLLNVAL) return DRAVEX_LINE_LOST;
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n > 0) return n;
    // A len of 0 was turned away above, so 0 from read can only mean end of file.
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
      // The second starts anew after each write that makes progress, so a long buffer on a slow
      // line may take far longer in all.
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
    // A write that returns 0 sets no errno, so one is supplied for the caller.
    if (n == 0) errno = EIO;
    return -1;
  }
  return 0;
}

int line_wait(int fd, short events, double timeout) {
  int seen = 0, poll_errno = 0;
  ThreadedDriver::WorkerWait(timeout, [&](double slice) {
    struct pollfd p = {fd, events, 0};
    // Rounded up so that a slice of 0.0004 s waits 1 ms; cut to 0, it would make poll return at
    // once and the wait spin.
    int n = poll(&p, 1, (int)ceil(slice * 1000.0));
    if (n < 0) {
      if (errno == EINTR) return false;
      // Kept aside because errno may change before WorkerWait returns.
      poll_errno = errno;
      return true;
    }
    if (n > 0) seen = p.revents;
    return n > 0;
  });
  if (poll_errno) {
    errno = poll_errno;
    return -1;
  }
  return seen;
}

int line_tcp_connect(const std::string& host, int port, double timeout, std::string* why) {
  uint32_t addr = 0;
  if (hostname_to_packedaddr(&addr, host.c_str()) != 0) {
    *why = "unknown host";
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = strerror(errno);
    return -1;
  }
  // Closes fd on every way out but success, a stop taken in the wait too.
  struct Guard {
    int fd;
    ~Guard() {
      if (fd >= 0) close(fd);
    }
  } guard{fd};
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = htons((uint16_t)port);
  if (connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0) {
    if (errno != EINPROGRESS) {
      *why = strerror(errno);
      return -1;
    }
    int seen = line_wait(fd, POLLOUT, timeout);
    if (seen < 0) {
      *why = strerror(errno);
      return -1;
    }
    if (seen == 0) {
      *why = "connection timed out";
      return -1;
    }
    // A failed connection also wakes the poll, so readiness alone does not prove success; SO_ERROR
    // holds the outcome of the connect.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      *why = strerror(err);
      return -1;
    }
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Disarms the guard: from here the caller owns the descriptor and has to close it.
  guard.fd = -1;
  return fd;
}
