// The serial line of an RFID reader: its speed and opening it with the
// readers' error lines.
#ifndef DRAVEX_DRIVERS_RFID_READERLINE_H
#define DRAVEX_DRIVERS_RFID_READERLINE_H

#include <stddef.h>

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

#endif
