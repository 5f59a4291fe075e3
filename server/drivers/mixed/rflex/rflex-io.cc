/*
 * Opens a serial port, turns a device description into termios flags and reads framed packets one
 * byte at a time. The line is set so that read returns at once, so the readers ask bytesWaiting
 * first and sleep between empty polls. waitForAnswer drops bytes until it meets a frame start,
 * then hands the same buffer to waitForETX, which takes the frame's length from its count byte.
 */
#include "rflex-io.h"

#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Counts all empty polls of one call, not only those in a row, so pauses within a frame add up.
const int kIdlePolls = 30;
const useconds_t kIdleSleep = 100;  // us
const useconds_t kWriteSleep = 1000;
}  // namespace

int iParity(PARITY_TYPE par) { return par == N ? IGNPAR : INPCK; }

int iSoftControl(int flowcontrol) { return flowcontrol ? IXON : IXOFF; }

int cDataSize(int numbits) {
  switch (numbits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

int cStopSize(int numbits) { return numbits == 2 ? CSTOPB : 0; }

int cFlowControl(int flowcontrol) { return flowcontrol ? CRTSCTS : CLOCAL; }

int cParity(PARITY_TYPE par) {
  if (par == N) return 0;
  if (par == O) return PARENB | PARODD;
  return PARENB;
}

// A rate not listed, such as 250000, falls back to 9600 without an error.
int cBaudrate(int baudrate) {
  switch (baudrate) {
    case 0: return B0;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 500000: return B500000;
    default: return B9600;
  }
}

void DEVICE_set_params(RFLEX_Device dev) {
  struct termios t;
  memset(&t, 0, sizeof t);
  tcgetattr(dev.fd, &t);
  t.c_iflag = (tcflag_t)(iSoftControl(dev.software_flow) | iParity(dev.parity));
  t.c_oflag = 0;
  t.c_cflag = (tcflag_t)(CREAD | cFlowControl(dev.hardware_flow || dev.software_flow) |
                         cParity(dev.parity) | cDataSize(dev.data_bits) |
                         cStopSize(dev.stop_bits));
  t.c_lflag = 0;
  // With both at 0, read never blocks and returns 0 bytes when none are waiting.
  t.c_cc[VTIME] = 0;
  t.c_cc[VMIN] = 0;
  cfsetispeed(&t, (speed_t)cBaudrate(dev.baud_rate));
  cfsetospeed(&t, (speed_t)cBaudrate(dev.baud_rate));
  // Drops input that arrived under the old settings and would be garbled.
  tcflush(dev.fd, TCIFLUSH);
  tcsetattr(dev.fd, TCSANOW, &t);
}

void DEVICE_set_baudrate(RFLEX_Device dev, int baud_rate) {
  struct termios t;
  if (tcgetattr(dev.fd, &t) != 0) return;
  cfsetispeed(&t, (speed_t)cBaudrate(baud_rate));
  cfsetospeed(&t, (speed_t)cBaudrate(baud_rate));
  tcflush(dev.fd, TCIFLUSH);
  tcsetattr(dev.fd, TCSANOW, &t);
}

int DEVICE_connect_port(RFLEX_Device* dev) {
  dev->fd = open(dev->port_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (dev->fd < 0) return -1;
  DEVICE_set_params(*dev);
  return dev->fd;
}

int bytesWaiting(int fd) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) != 0) return -1;
  return count;
}

int writeData(int fd, unsigned char* buf, int len) {
  int done = 0;
  while (done < len) {
    ssize_t n = write(fd, buf + done, (size_t)(len - done));
    if (n < 0) return 0;
    // write may take only part of the buffer; the loop goes on with the rest.
    done += (int)n;
    usleep(kWriteSleep);
  }
  return 1;
}

int waitForETX(int fd, unsigned char* buf, int* len) {
  int pos = 2, loop = 0, dlen = -1, val = 0;
  while (loop < kIdlePolls) {
    val = bytesWaiting(fd);
    if (val <= 0) {
      usleep(kIdleSleep);
      ++loop;
      continue;
    }
    if (read(fd, &buf[pos], 1) != 1) {
      usleep(kIdleSleep);
      ++loop;
      continue;
    }
    ++pos;
    // Byte 5 counts the data bytes; six bytes come before them and three after (checksum, ESC,
    // ETX). 14 data bytes make a frame of 23.
    if (pos > 5) dlen = buf[5] + 9;
    if (dlen == -1 || pos < dlen) continue;
    if (buf[dlen - 2] == 0x1B && buf[dlen - 1] == 0x03) {
      *len = dlen;
      return 1;
    }
    // An infrared frame may carry one byte more than its length says.
    if (buf[2] == 6) {
      if (pos == dlen) continue;
      if (buf[dlen - 1] == 0x1B && buf[dlen] == 0x03) {
        // Drops the surplus byte at offset 6 and closes the gap. With a count of 5, eight bytes
        // move: the data, the checksum, ESC and ETX.
        memmove(&buf[6], &buf[7], (size_t)(buf[5] + 3));
        *len = dlen;
        return 1;
      }
    }
    return 0;
  }
  return 0;
}

int waitForAnswer(int fd, unsigned char* buf, int* len) {
  *len = 0;
  int loop = 0;
  while (loop < kIdlePolls) {
    // A line streaming bytes without a frame start fills the buffer and
    // gives up.
    if (*len >= RFLEX_ANSWER_BUFFER) return 0;
    if (bytesWaiting(fd) > 0 && read(fd, &buf[*len], 1) == 1) {
      ++*len;
      if (*len >= 2 && buf[*len - 2] == 0x1B && buf[*len - 1] == 0x02) {
        // Moves the frame start to the front, discarding whatever came before it.
        buf[0] = 0x1B;
        buf[1] = 0x02;
        *len = 2;
        return waitForETX(fd, buf, len);
      }
    } else {
      usleep(kIdleSleep);
      ++loop;
    }
  }
  return 0;
}
