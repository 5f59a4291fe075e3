// The odometry sensor of AdaptiveMCL: the base's position2d device. Each
// state message becomes a record of the odometric pose; the driver fills in
// the displacement since the odometry it used last, and the action model
// moves every particle by a noisy copy of that displacement, taken in the
// particle's own frame.
//
// Keys (three floats each; row i of the drift matrix is the i-th key):
//   odom_drift[0]  0.2 0 0     x noise per metre of x travel
//   odom_drift[1]  0 0.2 0     y noise per metre of y travel
//   odom_drift[2]  0.2 0 0.2   heading noise per metre of x travel, per
//                              metre of y travel and per radian of turn
// The elements of the first two rows other than the diagonal are kept but
// take no part in the model.
#ifndef DRAVEX_AMCL_ODOM_H
#define DRAVEX_AMCL_ODOM_H

#include "amcl_sensor.h"
#include "pf/pf_pdf.h"
#include "pf/pf_vector.h"

class Device;

class AMCLOdomData : public AMCLSensorData {
 public:
  AMCLOdomData() : pose(pf_vector_zero()), delta(pf_vector_zero()) {}

  // The odometric pose (x, y, yaw) of the message.
  pf_vector_t pose;
  // The displacement to apply, in the frame of the previous odometric pose;
  // zero until the driver fills it.
  pf_vector_t delta;
};

class AMCLOdom : public AMCLSensor {
 public:
  AMCLOdom(AdaptiveMCL& driver, dravex_devaddr_t position_addr);
  ~AMCLOdom() override;

  int Load(ConfigFile* cf, int section) override;
  int Unload() override;
  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;
  bool UpdateAction(_pf_t* pf, AMCLSensorData* data) override;

  // Moves every sample by a draw of motion_pdf and resets the weights to
  // 1 / count.
  static void ActionModel(AMCLOdom* self, _pf_sample_set_t* set);

  const pf_matrix_t& Drift() const { return drift; }

 private:
  dravex_devaddr_t position_addr;
  Device* position_dev;
  // The time stamp of the last odometry taken (s).
  double time;
  pf_matrix_t drift;
  // The density of the update under way; null outside UpdateAction.
  pf_pdf_gaussian_t* motion_pdf;
  // The last message was refused for a pose that is no number: the warning
  // is given once until a good pose comes.
  bool warned_pose_;
};

#endif
