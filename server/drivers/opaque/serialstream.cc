/*
 * Supplies the pump with a serial port as its line: path and speed come from the configuration,
 * and StreamPump decides when to open, read, write and retry.
 */
#include "serialstream.h"

#include <errno.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

SerialStream::SerialStream(ConfigFile* cf, int section)
    : StreamPump(cf, section, "serialstream") {
  if (GetError() != 0) return;
  port_ = cf->ReadString(section, "port", "/dev/ttyS0");
  int baud = cf->ReadInt(section, "baud", 9600);
  settings_.speed = SerialLine::SpeedCode(baud);
  // SpeedCode gives 0 for a rate it has no code for, such as 12345, and the driver then runs at
  // 9600 instead of failing.
  if (settings_.speed == 0) {
    DRAVEX_WARN("warning : serialstream: unsupported baud rate %d, using 9600\n",
                baud);
    settings_.speed = SerialLine::SpeedCode(9600);
  }
}

int SerialStream::OpenLine(std::string* why) {
  if (line_.Open(port_.c_str(), settings_) == 0) return 0;
  *why = strerror(errno);
  return -1;
}

Driver* SerialStream_Init(ConfigFile* cf, int section) {
  return new SerialStream(cf, section);
}

void serialstream_Register(DriverTable* table) {
  table->AddDriver("serialstream", SerialStream_Init);
}
