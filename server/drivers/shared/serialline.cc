/*
 * Opens a terminal device in raw mode, moves bytes over it and restores its earlier settings on
 * closing. Open saves the settings it finds before Configure changes them, and Close writes them
 * back. A negative fd_ marks a closed line. Plain reads and writes go straight to the line
 * helpers, while WaitRead and WaitReadWithin wait through WaitInput first.
 */
#include "serialline.h"

#include "lineio.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "dravex/clock.h"
#include "dravex/driver.h"

SerialLine::~SerialLine() { Close(); }

// The result 0 has the same value as B0 on common systems, which asks for a hang-up, so callers
// check for it before passing it to Configure.
speed_t SerialLine::SpeedCode(int baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
#ifdef B460800
    case 460800: return B460800;
#endif
#ifdef B500000
    case 500000: return B500000;
#endif
#ifdef B921600
    case 921600: return B921600;
#endif
    default: return 0;
  }
}

int SerialLine::WaitInput(int fd, double timeout) {
  int seen = line_wait(fd, POLLIN, timeout);
  return seen < 0 ? -1 : seen ? 1 : 0;
}

int SerialLine::Open(const char* path, const SerialSettings& settings) {
  Close();
  // Non-blocking so that a modem line without carrier does not hold the
  // open; reads wait in poll anyway.
  fd_ = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return -1;
  if (tcgetattr(fd_, &saved_) != 0) {
    // close may overwrite errno, so the cause of the failure is kept across it.
    int err = errno;
    ::close(fd_);
    fd_ = -1;
    errno = err;
    return -1;
  }
  // From here on Close has settings to put back; the failure above closes the descriptor directly
  // because nothing was saved.
  saved_valid_ = true;
  if (Configure(settings) != 0) {
    int err = errno;
    Close();
    errno = err;
    return -1;
  }
  return 0;
}

int SerialLine::Configure(const SerialSettings& s) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  struct termios t;
  if (tcgetattr(fd_, &t) != 0) return -1;
  cfmakeraw(&t);
  // cfmakeraw need not clear all of these, and one left set by an earlier user of the line would
  // carry over.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR);
  if (s.ignore_parity_errors) t.c_iflag |= IGNPAR;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CREAD enables the receiver; CLOCAL ignores the modem control lines, so a missing carrier does
  // not matter.
  t.c_cflag |= CREAD | CLOCAL;
  switch (s.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  if (s.parity == 'E' || s.parity == 'e') t.c_cflag |= PARENB;
  // Odd parity needs both flags, since PARODD only selects the kind. Any letter other than E or O
  // leaves parity off.
  if (s.parity == 'O' || s.parity == 'o') t.c_cflag |= PARENB | PARODD;
  if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
  if (s.hw_flow) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = s.vmin;
  t.c_cc[VTIME] = s.vtime;
  if (cfsetispeed(&t, s.speed) != 0 || cfsetospeed(&t, s.speed) != 0) return -1;
  // TCSANOW does not wait for pending output. Call Drain first if bytes already written must leave
  // at the old speed.
  return tcsetattr(fd_, TCSANOW, &t);
}

int SerialLine::SetReadTiming(cc_t vmin, cc_t vtime) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  struct termios t;
  if (tcgetattr(fd_, &t) != 0) return -1;
  t.c_cc[VMIN] = vmin;
  t.c_cc[VTIME] = vtime;
  return tcsetattr(fd_, TCSANOW, &t);
}

void SerialLine::Close() {
  // Makes a repeated Close harmless, as when the destructor runs after an explicit one.
  if (fd_ < 0) return;
  if (saved_valid_) tcsetattr(fd_, TCSANOW, &saved_);
  saved_valid_ = false;
  ::close(fd_);
  fd_ = -1;
}

ssize_t SerialLine::Read(void* buf, size_t len, double timeout) {
  return line_read(fd_, buf, len, timeout);
}

ssize_t SerialLine::ReadFull(void* buf, size_t len, double timeout) {
  size_t got = 0;
  while (got < len) {
    // The timeout starts anew for each read: 10 bytes arriving singly 0.9 s apart take about 9 s
    // with a timeout of 1 s.
    ssize_t n = Read((char*)buf + got, len - got, timeout);
    if (n == kLost) return kLost;
    if (n == kTimeout) break;
    got += (size_t)n;
  }
  return (ssize_t)got;
}

ssize_t SerialLine::WaitRead(void* buf, size_t len, double timeout) {
  if (!(timeout <= 1.0)) timeout = 1.0;
  int ready = WaitInput(fd_, timeout);
  if (ready < 0) return kLost;
  if (ready == 0) return kTimeout;
  return Read(buf, len, 0);
}

size_t SerialLine::WaitReadWithin(void* buf, size_t len, double seconds) {
  // One deadline covers the whole read. With seconds at 2.5 and a silent line, the waits are about
  // 1, 1 and 0.5 s.
  double end = dravex_monotonic_seconds() + seconds;
  size_t got = 0;
  while (got < len) {
    double left = end - dravex_monotonic_seconds();
    // Zero or less must not reach WaitRead, because WaitInput takes it as no limit.
    if (left <= 0) break;
    ssize_t n = WaitRead((char*)buf + got, len - got, left);
    if (n == kLost) break;
    got += n > 0 ? (size_t)n : 0;
  }
  return got;
}

int SerialLine::WriteAll(const void* buf, size_t len) {
  return line_write_all(fd_, buf, len);
}

int SerialLine::Flush(int queue) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  return tcflush(fd_, queue);
}

int SerialLine::Drain() {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  int r;
  // A signal can interrupt tcdrain before the output has gone, so EINTR starts it again.
  do {
    r = tcdrain(fd_);
  } while (r < 0 && errno == EINTR);
  return r;
}
