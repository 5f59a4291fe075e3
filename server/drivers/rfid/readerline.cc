/*
 * Turns a configured baud rate into a terminal speed and opens a reader's line; errno is saved
 * right after the failed Open, before another call can change it, to choose the error line.
 */
#include "readerline.h"

#include <errno.h>
#include <string.h>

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
