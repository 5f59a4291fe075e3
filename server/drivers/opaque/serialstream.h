// "serialstream": the bytes of a serial port as an opaque device.
#ifndef DRAVEX_DRIVERS_SERIALSTREAM_H
#define DRAVEX_DRIVERS_SERIALSTREAM_H

#include <string>

#include "serialline.h"
#include "streampump.h"

class DriverTable;

// Implements StreamPump's line hooks on top of a SerialLine.
class SerialStream : public StreamPump {
 public:
  SerialStream(ConfigFile* cf, int section);

 protected:
  int OpenLine(std::string* why) override;
  // MainQuit calls this even when the line is already closed.
  void CloseLine() override { line_.Close(); }
  int LineFd() const override { return line_.fd(); }
  std::string LineName() const override { return port_; }

 private:
  std::string port_;
  // Only speed is taken from the configuration; the rest keeps the defaults of SerialSettings.
  SerialSettings settings_;
  SerialLine line_;
};

Driver* SerialStream_Init(ConfigFile* cf, int section);
void serialstream_Register(DriverTable* table);

#endif
