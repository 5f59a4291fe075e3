#include "readerline.h"

#include <errno.h>
#include <string.h>

#include "dravex/clock.h"
#include "dravex/error.h"

speed_t ReaderSpeed(int rate, const int* supported, speed_t fallback) {
  for (const int* r = supported; *r; ++r)
    if (*r == rate) return SerialLine::SpeedCode(rate);
  return fallback;
}

int OpenReaderLine(SerialLine& line, const char* path, const SerialSettings& settings,
                   const char* connect_error) {
  if (line.Open(path, settings) == 0) return 0;
  int err = errno;
  if (err == ENOTTY)
    DRAVEX_ERROR("error   : >> Unable to get serial port attributes !\n");
  else
    DRAVEX_ERROR(connect_error, path, strerror(err));
  return -1;
}

ssize_t ReaderRead(SerialLine& line, void* buf, size_t len, double timeout) {
  if (!(timeout <= 1.0)) timeout = 1.0;
  int ready = SerialLine::WaitInput(line.fd(), timeout);
  if (ready < 0) return SerialLine::kLost;
  if (ready == 0) return SerialLine::kTimeout;
  return line.Read(buf, len, 0);
}

size_t ReaderReadWithin(SerialLine& line, void* buf, size_t len, double seconds) {
  double end = dravex_monotonic_seconds() + seconds;
  size_t got = 0;
  while (got < len) {
    double left = end - dravex_monotonic_seconds();
    if (left <= 0) break;
    ssize_t n = ReaderRead(line, (char*)buf + got, len - got, left);
    if (n == SerialLine::kLost) break;
    got += n > 0 ? (size_t)n : 0;
  }
  return got;
}
