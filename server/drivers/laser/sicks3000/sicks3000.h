// "sicks3000": the continuous measurement output of a SICK S3000 safety
// scanner, read from an opaque byte-stream device, served as laser scans.
// The driver sends nothing to the scanner. Each chunk of bytes is appended
// to the receive buffer and the buffer is searched for whole telegrams at
// once; everything runs in the worker, which only waits for and processes
// messages.
#ifndef DRAVEX_DRIVERS_SICKS3000_H
#define DRAVEX_DRIVERS_SICKS3000_H

#include <stdint.h>

#include "dravex/catalogue.h"
#include "dravex/device.h"
#include "dravex/driver.h"
#include "dravex/property.h"
#include "streambuffer.h"

class ConfigFile;
class DriverTable;

class SickS3000 : public ThreadedDriver {
 public:
  SickS3000(ConfigFile* cf, int section);
  ~SickS3000() override;

  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // CRC-16/CCITT-FALSE of len bytes, through the polynomial's byte table.
  static uint16_t CreateCRC(const unsigned char* data, int len);

 private:
  // Publishes every measurement telegram the buffer holds and drops what
  // cannot start one.
  void ProcessLaserData();
  // The angles of a scan of readings readings (only 761 changes them).
  void SetScannerParams(int readings);

  // Sized from the key buffer_size; sizes are compared in signed arithmetic
  // so that a small buffer only ever warns.
  StreamBuffer rx;
  int buffer_size;

  IntProperty mirror;
  dravex_laser_data_t data_packet;
  dravex_laser_config_t config;
  bool params_fixed;
  double pose[3];
  double size[2];

  dravex_devaddr_t opaque_id;
  Device* opaque;
};

Driver* SickS3000_Init(ConfigFile* cf, int section);
void sicks3000_Register(DriverTable* table);

#endif
