// "rangertolaser": a ranger device of the server served again as a laser.
//
//   driver {
//     name = rangertolaser
//     provides = [laser:1]
//     requires = [ranger:0]
//   }
//
// Each ranger data record (ranges or intensities, with or without geometry)
// becomes one scan; the laser requests become ranger requests and the
// ranger's answers laser answers. A laser set-configuration is two ranger
// requests, set configuration and intensity, answered once when both have
// been. At set-up the driver asks the ranger for its configuration, which
// gives the scans their angles and maximum range.
#ifndef DRAVEX_RANGERTOLASER_H
#define DRAVEX_RANGERTOLASER_H

#include "fromranger.h"

class ConfigFile;
class DriverTable;

class RangerToLaser : public FromRanger {
 public:
  RangerToLaser(ConfigFile* cf, int section);
  ~RangerToLaser() override;

  int Setup() override;

 protected:
  bool ServedRequest(uint8_t subtype, size_t* record_size) const override;
  void StartRequest(QueuePointer& requester, dravex_msghdr_t* hdr,
                    void* data) override;
  int TranslateAnswer(dravex_msghdr_t* hdr, void* data) override;
  int ConvertData(dravex_msghdr_t* hdr, void* data) override;

 private:
  // One half of a set configuration answered; ends the request when both are.
  void SetConfigHalf(bool ack, bool config_half);
  void CopyConfig(const dravex_ranger_config_t* cfg);
  void HandleGeomRequest(const dravex_ranger_geom_t* geom, dravex_laser_geom_t* out);

  // The ranger acknowledged the set-configuration half of the pending set
  // configuration, and its intensity half; one of the halves was refused.
  bool config_acked;
  bool intensity_acked;
  bool set_failed;
  // Served to clients and used for the scans.
  dravex_laser_config_t laser_config;
  // The set-up's configuration request is not answered yet.
  bool startup_request;
  // The configuration of the pending set configuration as sent: an answer
  // without body confirms it.
  dravex_ranger_config_t sent_config;
};

Driver* RangerToLaser_Init(ConfigFile* cf, int section);
void rangertolaser_Register(DriverTable* table);

#endif
