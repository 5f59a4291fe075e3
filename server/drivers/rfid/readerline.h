// The serial line of an RFID reader: opening it with the readers' error
// lines, and reads bounded in time whose waits are stopping points of the
// reader's worker.
#ifndef DRAVEX_DRIVERS_RFID_READERLINE_H
#define DRAVEX_DRIVERS_RFID_READERLINE_H

#include <stddef.h>
#include <sys/types.h>

#include "serialline.h"

// The baud rate's terminal speed among the rates a reader supports (a list
// ended by 0); fallback when rate is not one of them.
speed_t ReaderSpeed(int rate, const int* supported, speed_t fallback);

// Opens the line with the settings. On failure prints connect_error (a
// format taking the path and the system's error text) or, when the path is
// no terminal, the readers' "Unable to get serial port attributes" error;
// -1 then.
int OpenReaderLine(SerialLine& line, const char* path, const SerialSettings& settings,
                   const char* connect_error);

// Up to len bytes, waiting at most timeout seconds (at most 1 s) for the
// first; SerialLine::kTimeout or kLost as SerialLine::Read.
ssize_t ReaderRead(SerialLine& line, void* buf, size_t len, double timeout = 1.0);
// Exactly len bytes, unless seconds pass first (or the line is lost): the
// count read.
size_t ReaderReadWithin(SerialLine& line, void* buf, size_t len, double seconds);

#endif
