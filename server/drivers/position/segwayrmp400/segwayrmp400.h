// "segwayrmp400": two RMP units bolted together (front and back, each
// served by a driver of its own as position3d and/or position2d) served as
// one vehicle. Odometry of the two units is averaged, every velocity
// command goes to both, the position2d geometry request is answered with the
// vehicle's footprint, and every other request is passed on to both units:
// the requester gets the back unit's answer when both acknowledged, a
// refusal otherwise. The worker does everything; forwarded requests block it
// until both units answered or timed out.
#ifndef DRAVEX_DRIVERS_SEGWAYRMP400_H
#define DRAVEX_DRIVERS_SEGWAYRMP400_H

#include "dravex/catalogue.h"
#include "dravex/device.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

class SegwayRMP400 : public ThreadedDriver {
 public:
  SegwayRMP400(ConfigFile* cf, int section);
  ~SegwayRMP400() override;

  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // a + wrap(b - a) / 2, in [-pi, pi]: the mean of two angles along the
  // shorter arc between them (the plain mean when they are less than pi
  // apart).
  static double MeanAngle(double a, double b);

 private:
  int HandlePosition3DCmd(dravex_position3d_cmd_vel_t* cmd);
  int HandlePosition2DCmd(dravex_position2d_cmd_vel_t* cmd);
  // Averages completed pairs and publishes what is due.
  void ProcessData();
  // Passes a request on to the front and then the back unit, and answers
  // the requester.
  void ForwardRequest(Device* front, Device* back, dravex_devaddr_t own, QueuePointer& requester,
                      dravex_msghdr_t* hdr, void* data);
  // Unsubscribes from the units subscribed so far.
  void UnsubscribeUnits();

  Device* position2d[2];
  Device* position3d[2];
  dravex_devaddr_t position2d_required[2];
  dravex_devaddr_t position3d_required[2];
  dravex_devaddr_t position3d_id;
  dravex_devaddr_t position2d_id;
  dravex_position2d_data_t unit2d[2];
  dravex_position3d_data_t unit3d[2];
  dravex_position2d_data_t position2d_data;
  dravex_position3d_data_t position3d_data;
  bool provides2d;
  bool provides3d;
  int counter;
  bool fresh3d[2];
  bool fresh2d[2];
  // An average made and not published yet.
  bool ready2d;
  bool ready3d;
  bool fullspeed_data;
  bool subscribed2d[2];
  bool subscribed3d[2];
};

Driver* SegwayRMP400_Init(ConfigFile* cf, int section);
void segwayrmp400_Register(DriverTable* table);

#endif
