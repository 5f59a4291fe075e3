// "lasertoranger": a laser device of the server served again as a ranger.
//
//   driver {
//     name = lasertoranger
//     provides = [ranger:0]
//     requires = [laser:0]
//     buggy_geom = 0                            # 1: zero z, roll and pitch
//     force_config = [-90, 90, 0.5, 8.0, 0.01]  # optional: angles (degrees),
//   }                                           # range and resolution (m)
//
// Scans become range records (subtype 1, or 2 with the scan's pose) and
// intensity records (3, or 4); the ranger requests become laser requests and
// the laser's answers ranger answers. At set-up the driver asks the laser for
// its configuration, which later answers start from.
#ifndef DRAVEX_LASERTORANGER_H
#define DRAVEX_LASERTORANGER_H

#include "toranger.h"

class ConfigFile;
class DriverTable;

class LaserToRanger : public ToRanger {
 public:
  LaserToRanger(ConfigFile* cf, int section);
  ~LaserToRanger() override;

  int Setup() override;

 protected:
  bool ServedRequest(uint8_t subtype, size_t* record_size) const override;
  void StartRequest(QueuePointer& requester, dravex_msghdr_t* hdr,
                    void* data) override;
  int TranslateAnswer(dravex_msghdr_t* hdr, void* data) override;
  int ConvertData(dravex_msghdr_t* hdr, void* data) override;

 private:
  // The ranger configuration of a laser configuration answer; reply is NULL
  // for an answer without body, which confirms what was sent.
  dravex_ranger_config_t HandleConfigResp(const dravex_laser_config_t* reply);
  void HandleGeomRequest(const dravex_laser_geom_t* geom);

  // The laser's configuration as last learned, with the clients' changes;
  // every set-configuration request to the laser carries it.
  dravex_laser_config_t laser_config;
  // The ranger request (3, 4 or 5) that the laser's next configuration
  // answer completes.
  uint8_t pending_subtype;
  // The laser has answered (or refused) the set-up's configuration request.
  bool startup_done;
  int buggy_geom;
  int force_config;
  // Minimum and maximum angle, angular resolution (rad), maximum range and
  // range resolution (m).
  float forced_config[5];
};

Driver* LaserToRanger_Init(ConfigFile* cf, int section);
void lasertoranger_Register(DriverTable* table);

#endif
