// Bounded reads and complete writes on a descriptor of a device line (a
// serial port, a TCP connection to a sensor). Shared by SerialLine and the
// drivers that talk to network devices.
#ifndef DRAVEX_DRIVERS_LINEIO_H
#define DRAVEX_DRIVERS_LINEIO_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

// Results of line_read besides a count of bytes.
#define DRAVEX_LINE_TIMEOUT 0
#define DRAVEX_LINE_LOST (-1)  // end of file, EIO or another error

// Up to len bytes: waits at most timeout seconds (capped at 1 s) for the
// first; DRAVEX_LINE_TIMEOUT when none came, DRAVEX_LINE_LOST when the line
// is gone.
ssize_t line_read(int fd, void* buf, size_t len, double timeout);
// Every byte, retrying short writes and waiting at most 1 s at a time for
// room; 0, or -1 with errno set.
int line_write_all(int fd, const void* buf, size_t len);

// Waits at most timeout seconds (0 or less: no limit) until fd is ready for
// events (POLLIN, POLLOUT, ...): the poll events seen (POLLERR, POLLHUP and
// POLLNVAL included), 0 at the time-out, -1 with errno set when poll fails.
// In a driver's worker the wait is a stopping point.
int line_wait(int fd, short events, double timeout);

// A TCP connection to host:port, made within timeout seconds: the connected
// descriptor (non-blocking, without Nagle's delay), or -1 with the reason in
// *why. In a driver's worker the wait is a stopping point, and a stop taken
// there closes the half-made connection.
int line_tcp_connect(const std::string& host, int port, double timeout, std::string* why);

#endif
