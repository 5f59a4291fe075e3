/*
 * Opens a serial line in canonical, non-blocking mode and exchanges one command line for one reply
 * line at a time. An exchange takes the lock, writes, pauses briefly, then polls for the answer
 * until a deadline. Both directions share one buffer, so the lock must cover the whole exchange
 * and not just each half. A failed write closes the descriptor and sets fd to -1, after which
 * reads and writes return -1 at once.
 */
#include "khepera_serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dravex/clock.h"
#include "dravex/driver.h"

namespace {

const double kReplyTimeout = 0.1;

// A pause that is a stopping point when a driver's worker takes it.
void Pause(double seconds) {
  ThreadedDriver::WorkerWait(seconds, [](double slice) {
    std::this_thread::sleep_for(std::chrono::duration<double>(slice));
    return false;
  });
}

// Unlocks on every way out of an exchange, a stop thrown inside included.
struct Unlocker {
  // Create it only after Lock() has succeeded, since the destructor unlocks unconditionally.
  KheperaSerial* k;
  ~Unlocker() { k->Unlock(); }
};

}  // namespace

KheperaSerial::KheperaSerial(char* port, int speed) : fd(-1) {
  memset(&saved_termios, 0, sizeof saved_termios);
  memset(buffer, 0, sizeof buffer);
  pthread_mutex_init(&lock, nullptr);

  fd = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "Could not open serial device %s\n", port);
    fd = -1;
    return;
  }
  // Kept so that Disable() and the destructor can put the line's earlier settings back before
  // closing it.
  tcgetattr(fd, &saved_termios);
  struct termios t;
  memset(&t, 0, sizeof t);
  t.c_cflag = CS8 | CREAD | CLOCAL;
  t.c_iflag = IGNPAR;
  t.c_oflag = 0;
  t.c_lflag = ICANON;  // the terminal delivers whole lines
  tcflush(fd, TCIFLUSH);
  // speed is a termios code such as B38400, not a plain number of baud.
  if (cfsetispeed(&t, (speed_t)speed) != 0 || cfsetospeed(&t, (speed_t)speed) != 0) {
    fprintf(stderr, "Failed to set serial baud rate: %d\n", speed);
    tcsetattr(fd, TCSANOW, &saved_termios);
    close(fd);
    fd = -1;
    return;
  }
  tcsetattr(fd, TCSANOW, &t);
  tcflush(fd, TCIOFLUSH);
  Pause(0.1);
  if (write(fd, "\r\n", 2) != 2) {
    // Found out by the greeting below.
  }
  Pause(0.1);
  tcflush(fd, TCIFLUSH);

  int reply[2];
  // The greeting decides whether the link is usable: a reply line "e" with two integers must come
  // back. A failed write has already closed fd through Disable(), hence the test before closing it
  // here.
  if (KheperaCommand('E', 0, nullptr, 2, reply) < 0) {
    fprintf(stderr, "Failed to initialise the Khepera Serial Port %s\n", port);
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

KheperaSerial::~KheperaSerial() {
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &saved_termios);
    close(fd);
    fd = -1;
  }
  pthread_mutex_destroy(&lock);
}

void KheperaSerial::Lock() { pthread_mutex_lock(&lock); }

void KheperaSerial::Unlock() { pthread_mutex_unlock(&lock); }

void KheperaSerial::Disable() {
  tcsetattr(fd, TCSANOW, &saved_termios);
  close(fd);
  fd = -1;
}

// Builds the line in buffer: 'D' with {5, -5} becomes "D,5,-5\n". With null values only the letter
// is sent, whatever count says.
int KheperaSerial::WriteInts(char command, int count, int* values) {
  if (fd < 0) return -1;
  int len = snprintf(buffer, sizeof buffer, "%c", command);
  for (int i = 0; i < count && values; ++i) {
    // The text stops at 253 characters, so the newline and the terminating zero still fit in the
    // 256 bytes. snprintf returns the length it wanted, so len grows by room at most.
    int room = 253 - len;
    if (room <= 0) break;
    int n = snprintf(buffer + len, (size_t)room + 1, ",%d", values[i]);
    len += n < room ? n : room;
  }
  len += snprintf(buffer + len, sizeof buffer - (size_t)len, "\n");
  if (len > (int)sizeof buffer - 1) len = (int)sizeof buffer - 1;
  // Drops input left from earlier exchanges, so that a late reply is not taken for the answer to
  // this command.
  tcflush(fd, TCIFLUSH);
  ssize_t w = write(fd, buffer, (size_t)len);
  if (w != len) {
    fprintf(stderr, "Error writing to Khepera, disabling\n");
    Disable();
    return -1;
  }
  return 0;
}

int KheperaSerial::ReadInts(char reply, int count, int* values) {
  if (fd < 0) return -1;
  // One deadline for the whole reply; arriving bytes do not extend it.
  double end = dravex_monotonic_seconds() + kReplyTimeout;
  int got = 0;
  bool line = false;
  for (;;) {
    // Runs before each read and may throw, which leaves the loop with no reply parsed.
    if (cancel_hook_) cancel_hook_();
    ssize_t n = read(fd, buffer + got, (size_t)(KHEPERA_BUFFER_SIZE - 1 - got));
    if (n > 0) {
      got += (int)n;
    } else {
      errno = 0;
    }
    if (got > 0 && buffer[got - 1] == '\n') {
      line = true;
      break;
    }
    double left = end - dravex_monotonic_seconds();
    if (left <= 0 || got >= KHEPERA_BUFFER_SIZE - 1) break;
    // Waits for more on the remaining time; slices keep the cancellation
    // test going.
    struct pollfd p = {fd, POLLIN, 0};
    // The extra millisecond keeps a remainder such as 0.4 ms from becoming a zero timeout and a
    // busy loop. The 20 ms cap bounds the time between two calls of the cancel hook.
    int ms = (int)(left * 1000.0) + 1;
    poll(&p, 1, ms < 20 ? ms : 20);
  }
  if (!line) {
    fprintf(stderr, "Time out while reading khepera reply\n");
    return -1;
  }
  buffer[got] = '\0';
  if (buffer[0] != reply) return -1;
  // The integers, each within the reply's bytes.
  const char* p = buffer + 1;
  // For "d,12,-3\n", p stands on a comma, strtol reads 12 and stops at the next comma, and so on.
  // Integers beyond count are ignored. Values stored before a failure stay stored, so the caller
  // must check the result first.
  for (int i = 0; i < count; ++i) {
    if (*p != ',') return -1;
    ++p;
    char* after = nullptr;
    // strtol reports an overflow only through errno, so it must be cleared before each call.
    errno = 0;
    long v = strtol(p, &after, 10);
    if (after == p || errno != 0) return -1;
    if (values) values[i] = (int)v;
    p = after;
  }
  return 0;
}

int KheperaSerial::KheperaCommand(char command, int count, int* values, int reply_count,
                                  int* reply_values) {
  Lock();
  Unlocker unlock{this};
  int w = WriteInts(command, count, values);
  Pause(0.01);
  // Adding 32 turns an upper-case ASCII letter into its lower-case form: 'D' (68) gives 'd' (100).
  // After a failed write this returns -1 without waiting, because fd is already -1.
  int r = ReadInts((char)(command + 32), reply_count, reply_values);
  return w < r ? w : r;
}
