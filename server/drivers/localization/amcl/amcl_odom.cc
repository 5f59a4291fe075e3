// The odometry sensor and its action model (see amcl_odom.h).
#include "amcl_odom.h"

#include <math.h>

#include "amcl.h"
#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"

namespace {

// The cast back from void* holds because UpdateAction passes its own this as the argument.
void ActionHook(void* self, pf_sample_set_t* set) {
  AMCLOdom::ActionModel(static_cast<AMCLOdom*>(self), set);
}

}  // namespace

AMCLOdom::AMCLOdom(AdaptiveMCL& driver, dravex_devaddr_t position_addr)
    : AMCLSensor(driver),
      position_addr(position_addr),
      position_dev(nullptr),
      time(0),
      drift(pf_matrix_zero()),
      motion_pdf(nullptr),
      warned_pose_(false) {}

AMCLOdom::~AMCLOdom() {}

int AMCLOdom::Load(ConfigFile* cf, int section) {
  static const char* const kKeys[3] = {"odom_drift[0]", "odom_drift[1]", "odom_drift[2]"};
  static const double kDefaults[3][3] = {{0.2, 0, 0}, {0, 0.2, 0}, {0.2, 0, 0.2}};
  time = 0;
  drift = pf_matrix_zero();
  // Row i comes from key i, and each element has its own default: an absent odom_drift[2] gives
  // 0.2, 0, 0.2.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      drift.m[i][j] = cf->ReadTupleFloat(section, kKeys[i], j, kDefaults[i][j]);
  return 0;
}

int AMCLOdom::Unload() { return 0; }

int AMCLOdom::Setup() {
  position_dev = deviceTable->GetDevice(position_addr, true);
  if (!position_dev) {
    DRAVEX_ERROR("error   : unable to locate suitable position driver\n");
    return -1;
  }
  if (position_dev->Subscribe(driver.incoming_queue) != 0) {
    DRAVEX_ERROR("error   : unable to subscribe to position device\n");
    return -1;
  }
  return 0;
}

int AMCLOdom::Shutdown() {
  // Null until Setup has found the device and again after this call, so a repeated Shutdown
  // unsubscribes nothing.
  if (position_dev) position_dev->Unsubscribe(driver.incoming_queue);
  position_dev = nullptr;
  return 0;
}

int AMCLOdom::ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void* data) {
  if (!Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE,
                             position_addr))
    return -1;
  dravex_position2d_data_t* state = RecordOf<dravex_position2d_data_t>(hdr, data);
  if (!state) {
    DRAVEX_WARN("warning : position data of %u bytes refused\n", hdr->size);
    return -1;
  }
  const dravex_pose2d_t& p = state->position;
  // One pose that is no number would spoil every particle for good.
  if (!isfinite(p.x) || !isfinite(p.y) || !isfinite(p.yaw)) {
    if (!warned_pose_) DRAVEX_WARN("warning : odometric pose is not a number; ignored\n");
    warned_pose_ = true;
    return -1;
  }
  warned_pose_ = false;
  AMCLOdomData* record = new AMCLOdomData;
  record->sensor = this;
  record->time = hdr->timestamp;
  record->pose.v[0] = p.x;
  record->pose.v[1] = p.y;
  record->pose.v[2] = p.yaw;
  time = hdr->timestamp;
  // The record belongs to the driver from here on and must not be touched again; its delta is
  // still zero.
  driver.Push(record);
  return 0;
}

// Builds a Gaussian with mean delta and a diagonal covariance, then has ActionModel draw from it
// for each sample. The cast is unchecked: data must be an AMCLOdomData.
bool AMCLOdom::UpdateAction(_pf_t* pf, AMCLSensorData* data) {
  AMCLOdomData* odom = static_cast<AMCLOdomData*>(data);
  const pf_vector_t& delta = odom->delta;
  // The signs of the x and y deviations do not matter: only their squares
  // are used.
  double sx = drift.m[0][0] * delta.v[0];
  double sy = drift.m[1][1] * delta.v[1];
  // Absolute values make the heading noise add up whatever the direction. With the default drift,
  // delta (-1, 0, 0.5) gives 0.2 + 0 + 0.1 = 0.3 rad, a variance of 0.09; with signs kept,
  // reversing would cancel part of the turn's noise.
  double sa = drift.m[2][0] * fabs(delta.v[0]) + drift.m[2][1] * fabs(delta.v[1]) +
              drift.m[2][2] * fabs(delta.v[2]);
  pf_matrix_t cov = pf_matrix_zero();
  cov.m[0][0] = sx * sx;
  cov.m[1][1] = sy * sy;
  cov.m[2][2] = sa * sa;
  motion_pdf = pf_pdf_gaussian_alloc(delta, cov);
  if (!motion_pdf) {
    DRAVEX_ERROR("error   : cannot allocate the motion density\n");
    return false;
  }
  // ActionModel reads motion_pdf through this, and the call returns once the samples have moved,
  // so the density can be freed right after.
  pf_update_action(pf, ActionHook, this);
  pf_pdf_gaussian_free(motion_pdf);
  motion_pdf = nullptr;
  return true;
}

void AMCLOdom::ActionModel(AMCLOdom* self, _pf_sample_set_t* set) {
  for (int i = 0; i < set->sample_count; i++) {
    pf_sample_t* sample = &set->samples[i];
    // A separate draw per sample spreads the particles; one shared draw would give them all the
    // same displacement.
    pf_vector_t z = pf_pdf_gaussian_sample(self->motion_pdf);
    sample->pose = pf_vector_coord_add(z, sample->pose);
    // Earlier weights are discarded, so a sensor update has to come after the motion to count.
    sample->weight = 1.0 / set->sample_count;
  }
}
