// "rt3xxx": the gps device of an RT3xxx inertial and GPS navigation unit,
// which broadcasts 72-byte navigation packets as UDP datagrams to port 3000.
// The worker decodes each datagram and publishes the gps record after it;
// nothing is sent to the unit.
#ifndef DRAVEX_DRIVERS_RT3XXX_H
#define DRAVEX_DRIVERS_RT3XXX_H

#include <stddef.h>
#include <stdint.h>

#include "dravex/catalogue.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

class rt3xxx : public ThreadedDriver {
 public:
  static constexpr int kPort = 3000;
  static constexpr size_t kPacketSize = 72;

  rt3xxx(ConfigFile* cf, int section);
  ~rt3xxx() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

  // Decodes one datagram into the record: 0 when it was a good packet
  // (whatever its navigation state), -2 for a wrong size, -3 without the
  // sync byte.
  int DecodePacket(const uint8_t* packet, size_t len);
  const dravex_gps_data_t& Record() const { return gps_data_; }

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // Waits at most a second for a datagram and decodes it: the result of
  // DecodePacket, -1 when receiving failed, 1 when none came.
  int ProcessPacket();
  void PublishGPSData();

  int sock_ = -1;
  uint8_t buffer_[128];
  dravex_gps_data_t gps_data_{};
  dravex_devaddr_t gps_addr_{};
  // The GPS time in whole minutes, from the last status packet of channel
  // 0 of this unit.
  uint32_t gps_time_minutes_ = 0;
};

Driver* rt3xxx_Init(ConfigFile* cf, int section);
void rt3xxx_Register(DriverTable* table);

#endif
