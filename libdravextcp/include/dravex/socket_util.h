// Socket set-up shared by the transports and the remote driver.
#ifndef DRAVEX_SOCKET_UTIL_H
#define DRAVEX_SOCKET_UTIL_H

// Sets O_NONBLOCK on fd: 0, -1 when its flags could not be read, -2 when
// they could not be set.
int dravex_set_nonblocking(int fd);

// The same, reporting a failure on standard error with the texts the
// listening and remote sockets use; true on success.
bool dravex_set_nonblocking_or_report(int fd);

#endif
