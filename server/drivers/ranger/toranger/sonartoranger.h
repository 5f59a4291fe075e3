// "sonartoranger": a sonar ring of the server served again as a ranger,
// one element per transducer.
//
//   driver {
//     name = sonartoranger
//     provides = [ranger:0]
//     requires = [sonar:0]
//     buggy_geom = 0        # 1: zero z, roll and pitch of the element poses
//   }
//
// Sonar ranges become range records (subtype 1), a sonar geometry a ranger
// geometry (subtype 5, and the answer of request 1). At set-up the driver
// asks the sonar for its geometry and keeps it for later answers.
#ifndef DRAVEX_SONARTORANGER_H
#define DRAVEX_SONARTORANGER_H

#include "toranger.h"

class ConfigFile;
class DriverTable;

class SonarToRanger : public ToRanger {
 public:
  SonarToRanger(ConfigFile* cf, int section);
  ~SonarToRanger() override;

  int Setup() override;
  // The configuration request, which a sonar cannot answer: served here.
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;

 protected:
  bool ServedRequest(uint8_t subtype, size_t* record_size) const override;
  void StartRequest(QueuePointer& requester, dravex_msghdr_t* hdr,
                    void* data) override;
  int TranslateAnswer(dravex_msghdr_t* hdr, void* data) override;
  int ConvertData(dravex_msghdr_t* hdr, void* data) override;

 private:
  // Element poses from the transducers' poses; the device's size is the box
  // round them and the device's origin.
  void ConvertGeom(const dravex_sonar_geom_t* geom);
  // A sonar range record as a ranger range record.
  int ConvertRanges(dravex_msghdr_t* hdr, void* data);

  // The set-up's geometry request is not answered yet.
  int startup_request;
  int buggy_geom;
};

Driver* SonarToRanger_Init(ConfigFile* cf, int section);
void sonartoranger_Register(DriverTable* table);

#endif
