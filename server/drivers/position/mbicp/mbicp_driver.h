// "mbicp": a base's odometry corrected by laser scan matching. Each scan
// of the laser (data subtype 2, with the odometry pose it was taken at) is
// matched against the previous one when the odometry moved in between; the
// matched motions add up to a corrected pose, and every odometry message of
// the base is republished on the driver's own position2d device with that
// pose carried forward by the odometry since the last scan. Commands and
// requests go through to the base; its geometry data come back unchanged.
// One worker thread handles everything; a forwarded request waits for the
// base's answer there.
//
//   driver {
//     name = mbicp
//     provides = [position2d:1]
//     requires = [position2d:0 laser:1]
//     laserPose_x = 0.16
//   }
#ifndef DRAVEX_DRIVERS_MBICP_DRIVER_H
#define DRAVEX_DRIVERS_MBICP_DRIVER_H

#include "MbICP.h"
#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "scanconvert.h"

class ConfigFile;
class DriverTable;

class mbicp : public ThreadedDriver {
 public:
  mbicp(ConfigFile* cf, int section);
  ~mbicp() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

 private:
  int SetupDevice();
  void ShutdownDevice();
  void setupScanMatching();
  void ProcessSubtypeLaser(const dravex_laser_data_scanpose_t& scan);
  void ProcessOdom(dravex_msghdr_t* hdr, const dravex_position2d_data_t& odom);
  int ForwardRequest(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data);
  // Matches the current scan against the previous one and moves the
  // corrected pose on.
  void compute();

  float max_laser_range;
  float angular_window;
  float radial_window;
  float L;
  int laserStep;
  float MaxDistInter;
  float filter;
  int ProjectionFilter;
  float AsocError;
  int MaxIter;
  float errorRatio;
  float errx_out;
  float erry_out;
  float errt_out;
  int IterSmoothConv;
  Tsc laserPose;
  // The parameters above as the matcher takes them.
  TMbICP_params match_params;

  dravex_devaddr_t posAddr;
  dravex_devaddr_t requiredPosAddr;
  dravex_devaddr_t laserAddr;
  Device* requiredPosDev;
  Device* laserDev;

  bool initialized;
  // Odometry of the latest message handled, at the scan being processed
  // and at the previous processed scan; the corrected pose at that one.
  dravex_pose2d_t lastPoseOdom;
  dravex_pose2d_t currentPose;
  dravex_pose2d_t previousPoseOdom;
  dravex_pose2d_t previousPose;
  StoredScan currentScan;
  StoredScan previousScan;
};

Driver* mbicp_Init(ConfigFile* cf, int section);
void mbicp_Register(DriverTable* table);

#endif
