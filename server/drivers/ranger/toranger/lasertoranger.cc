/*
 * Serves a laser scanner as a ranger device by translating in both directions. A client's ranger
 * request passes through StartRequest, which forwards a laser request over the relay, and
 * TranslateAnswer turns the laser's reply into the ranger's answer. Scans take a separate path
 * through ConvertData, which publishes ranges and intensities as messages of their own. Both paths
 * share laser_config, the last known settings, and device_geom, the last known pose and size.
 * Setup has to allocate the geometry and subscribe to the laser before it asks for the first
 * configuration.
 */
#include "lasertoranger.h"

#include <stdlib.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

Driver* LaserToRanger_Init(ConfigFile* cf, int section) {
  return new LaserToRanger(cf, section);
}

void lasertoranger_Register(DriverTable* table) {
  table->AddDriver("lasertoranger", LaserToRanger_Init);
}

LaserToRanger::LaserToRanger(ConfigFile* cf, int section)
    : ToRanger(cf, section),
      pending_subtype(0),
      startup_done(false),
      buggy_geom(0),
      force_config(0) {
  memset(&laser_config, 0, sizeof laser_config);
  memset(forced_config, 0, sizeof forced_config);
  // Options are read only when the base class and the laser input were set up without error; the
  // error already recorded then stands.
  if (GetError() != 0 || !ReadInput(cf, section, DRAVEX_LASER_CODE)) return;
  buggy_geom = cf->ReadInt(section, "buggy_geom", 0);
  // force_config holds either nothing or exactly five values: minimum angle, maximum angle and
  // resolution, read as angles, then maximum range and range resolution, read as plain numbers.
  // Any other count is a configuration error.
  int count = cf->GetTupleCount(section, "force_config");
  if (count == 5) {
    for (int i = 0; i < 3; i++)
      forced_config[i] = (float)cf->ReadTupleAngle(section, "force_config", i, 0);
    for (int i = 3; i < 5; i++)
      forced_config[i] = (float)cf->ReadTupleFloat(section, "force_config", i, 0);
    force_config = 1;
  } else if (count != 0) {
    DRAVEX_ERROR("error   : Invalid number of forced settings\n");
    SetError(-1);
    return;
  }
}

LaserToRanger::~LaserToRanger() {}

int LaserToRanger::Setup() {
  if (ToRanger::Setup() != 0) return -1;
  pending_subtype = 0;
  startup_done = false;

  // The ranger is one element: the scanner itself.
  device_geom.element_poses =
      (dravex_pose3d_t*)calloc(1, sizeof(dravex_pose3d_t));
  if (!device_geom.element_poses) {
    DRAVEX_ERROR("error   : Failed to allocate memory for sensor poses\n");
    return -1;
  }
  // Each count is set once its array exists, because the code that writes the elements tests both.
  device_geom.element_poses_count = 1;
  device_geom.element_sizes =
      (dravex_size3d_t*)calloc(1, sizeof(dravex_size3d_t));
  if (!device_geom.element_sizes) {
    DRAVEX_ERROR("error   : Failed to allocate memory for sensor sizes\n");
    ReleaseGeom();
    return -1;
  }
  device_geom.element_sizes_count = 1;

  // On failure the arrays are released here, so a later Setup can allocate them afresh.
  if (SubscribeInput("laser") != 0) {
    ReleaseGeom();
    return -1;
  }
  // The laser's configuration, which every later answer starts from. It is
  // served like a client's get-configuration request of nobody's.
  SubmitOwn(DRAVEX_RANGER_REQ_GET_CONFIG);
  return 0;
}

// Names the five ranger requests that StartRequest can translate and gives the size of the record
// each must carry; 0 stands for a request without one. A subtype added here also needs its case in
// StartRequest and in TranslateAnswer.
bool LaserToRanger::ServedRequest(uint8_t subtype, size_t* record_size) const {
  switch (subtype) {
    case DRAVEX_RANGER_REQ_POWER:
      *record_size = sizeof(dravex_ranger_power_req_t);
      return true;
    case DRAVEX_RANGER_REQ_INTNS:
      *record_size = sizeof(dravex_ranger_intns_req_t);
      return true;
    case DRAVEX_RANGER_REQ_SET_CONFIG:
      *record_size = sizeof(dravex_ranger_config_t);
      return true;
    case DRAVEX_RANGER_REQ_GET_GEOM:
    case DRAVEX_RANGER_REQ_GET_CONFIG:
      *record_size = 0;
      return true;
  }
  return false;
}

// Each case builds the laser's form of the request and forwards it. A missing record or a failed
// forward leaves sent false, and the client is then refused at the end; otherwise the answer waits
// for TranslateAnswer.
void LaserToRanger::StartRequest(QueuePointer& requester, dravex_msghdr_t* hdr,
                                 void* data) {
  bool sent = false;
  switch (hdr->subtype) {
    case DRAVEX_RANGER_REQ_POWER: {
      dravex_ranger_power_req_t* req = RecordOf<dravex_ranger_power_req_t>(hdr, data);
      if (!req) break;
      dravex_laser_power_req_t power = {req->state};
      sent = relay.Forward(DRAVEX_LASER_REQ_POWER, &power, sizeof power);
      break;
    }
    case DRAVEX_RANGER_REQ_INTNS: {
      dravex_ranger_intns_req_t* req = RecordOf<dravex_ranger_intns_req_t>(hdr, data);
      if (!req) break;
      // The laser takes its configuration as a whole, so the intensity flag is changed in the
      // stored copy and all of it is sent. This is why the start-up request matters: without the
      // laser's own values the other fields would still be zero.
      laser_config.intensity = req->state;
      // Intensity and configuration requests both reach the laser as the same set-configuration
      // request. The subtype kept here is what lets TranslateAnswer tell which of the two to
      // answer.
      pending_subtype = DRAVEX_RANGER_REQ_INTNS;
      sent = relay.Forward(DRAVEX_LASER_REQ_SET_CONFIG, &laser_config, sizeof laser_config);
      break;
    }
    case DRAVEX_RANGER_REQ_GET_GEOM:
      sent = relay.Forward(DRAVEX_LASER_REQ_GET_GEOM);
      break;
    case DRAVEX_RANGER_REQ_SET_CONFIG: {
      dravex_ranger_config_t* req = RecordOf<dravex_ranger_config_t>(hdr, data);
      if (!req) break;
      // The minimum range has no place in a laser's configuration; the
      // intensity flag stays as it is.
      laser_config.min_angle = (float)req->min_angle;
      laser_config.max_angle = (float)req->max_angle;
      laser_config.resolution = (float)req->angular_res;
      laser_config.max_range = (float)req->max_range;
      laser_config.range_res = (float)req->range_res;
      laser_config.scanning_frequency = (float)req->frequency;
      pending_subtype = DRAVEX_RANGER_REQ_SET_CONFIG;
      sent = relay.Forward(DRAVEX_LASER_REQ_SET_CONFIG, &laser_config, sizeof laser_config);
      break;
    }
    case DRAVEX_RANGER_REQ_GET_CONFIG:
      // The start-up request has no requester and leaves pending_subtype alone; its answer is
      // recognised through relay.CurrentIsOwn() instead.
      if (requester != NULL) pending_subtype = DRAVEX_RANGER_REQ_GET_CONFIG;
      sent = relay.Forward(DRAVEX_LASER_REQ_GET_CONFIG);
      break;
  }
  if (!sent) Answer(DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
}

// Chooses the ranger answer from the laser's subtype. An answer to the driver's own start-up
// request has no client, so it finishes the relay's current request without calling Answer. The
// result is 0 for an answer that was dealt with and -1 for a subtype that is not handled.
int LaserToRanger::TranslateAnswer(dravex_msghdr_t* hdr, void* data) {
  bool ack = hdr->type == DRAVEX_MSGTYPE_RESP_ACK;
  bool startup = relay.CurrentIsOwn();
  switch (hdr->subtype) {
    case DRAVEX_LASER_REQ_POWER:
      Answer(hdr->type, DRAVEX_RANGER_REQ_POWER);
      return 0;
    case DRAVEX_LASER_REQ_SET_CONFIG: {
      if (!ack) {
        Answer(DRAVEX_MSGTYPE_RESP_NACK, pending_subtype);
        return 0;
      }
      // An acknowledgement may come without a record. HandleConfigResp then gets a null pointer
      // and works from laser_config, which already holds the values just sent.
      dravex_ranger_config_t cfg =
          HandleConfigResp(RecordOf<dravex_laser_config_t>(hdr, data));
      // The ranger's set-configuration answer carries the resulting configuration, while the
      // intensity answer is a bare acknowledgement.
      if (pending_subtype == DRAVEX_RANGER_REQ_SET_CONFIG)
        Answer(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_RANGER_REQ_SET_CONFIG, &cfg);
      else
        Answer(DRAVEX_MSGTYPE_RESP_ACK, pending_subtype);
      return 0;
    }
    case DRAVEX_LASER_REQ_GET_CONFIG: {
      // A configuration answer without the configuration tells nothing.
      dravex_laser_config_t* reply = RecordOf<dravex_laser_config_t>(hdr, data);
      if (!ack || !reply) {
        if (startup) {
          DRAVEX_MSG(1, "LaserToRanger startup failed to get config from device\n");
          // A failed start-up request still counts as done: the driver goes on with the
          // laser_config it has, and a client's later get-configuration request can fill it in.
          startup_done = true;
          relay.Finish();
        } else {
          Answer(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_RANGER_REQ_GET_CONFIG);
        }
        return 0;
      }
      dravex_ranger_config_t cfg = HandleConfigResp(reply);
      if (startup) {
        DRAVEX_MSG(1, "LaserToRanger startup complete\n");
        startup_done = true;
        relay.Finish();
      } else {
        Answer(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_RANGER_REQ_GET_CONFIG, &cfg);
      }
      return 0;
    }
    case DRAVEX_LASER_REQ_GET_GEOM: {
      dravex_laser_geom_t* geom = RecordOf<dravex_laser_geom_t>(hdr, data);
      if (!ack || !geom) {
        Answer(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_RANGER_REQ_GET_GEOM);
        return 0;
      }
      // Must run before the answer is sent, since the answer is device_geom itself.
      HandleGeomRequest(geom);
      Answer(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_RANGER_REQ_GET_GEOM, &device_geom);
      return 0;
    }
  }
  // Nothing else is ever forwarded.
  relay.Finish();
  return -1;
}

// Stores the laser's reply, if there is one, and returns the ranger's view of it. Forced values
// replace the angles, resolution, maximum range and range resolution in the returned record alone;
// laser_config keeps what the laser reported.
dravex_ranger_config_t LaserToRanger::HandleConfigResp(
    const dravex_laser_config_t* reply) {
  if (reply) laser_config = *reply;
  dravex_ranger_config_t cfg;
  memset(&cfg, 0, sizeof cfg);
  if (force_config) {
    cfg.min_angle = forced_config[0];
    cfg.max_angle = forced_config[1];
    cfg.angular_res = forced_config[2];
    cfg.max_range = forced_config[3];
    cfg.range_res = forced_config[4];
  } else {
    cfg.min_angle = laser_config.min_angle;
    cfg.max_angle = laser_config.max_angle;
    cfg.angular_res = laser_config.resolution;
    cfg.max_range = laser_config.max_range;
    cfg.range_res = laser_config.range_res;
  }
  // The frequency comes from the laser even when the configuration is forced, because force_config
  // has no value for it. A laser's configuration has no minimum range, so 0 is reported.
  cfg.frequency = laser_config.scanning_frequency;
  cfg.min_range = 0;
  return cfg;
}

void LaserToRanger::HandleGeomRequest(const dravex_laser_geom_t* geom) {
  device_geom.pose = geom->pose;
  device_geom.size = geom->size;
  // With buggy_geom set, height, roll and pitch are dropped while x, y and yaw are kept. This has
  // to come before the copy below, or the single element would keep the values that the device's
  // own pose has lost.
  if (buggy_geom) {
    device_geom.pose.z = 0;
    device_geom.pose.roll = 0;
    device_geom.pose.pitch = 0;
  }
  if (device_geom.element_poses_count >= 1 && device_geom.element_poses)
    device_geom.element_poses[0] = device_geom.pose;
  if (device_geom.element_sizes_count >= 1 && device_geom.element_sizes)
    device_geom.element_sizes[0] = device_geom.size;
}

// The elements of an array of count values as doubles; NULL (with the error)
// when it cannot be allocated.
template <class T>
static double* Widened(const T* values, uint32_t count) {
  // The caller owns the array and frees it. Callers must not pass a count of 0, as malloc may then
  // return NULL and be reported as a failure.
  double* out = (double*)malloc(count * sizeof(double));
  if (!out) {
    DRAVEX_ERROR("error   : Failed to allocate memory for range data\n");
    return NULL;
  }
  for (uint32_t i = 0; i < count; i++) out[i] = values[i];
  return out;
}

// Publishes up to two messages for a scan, first ranges, then intensities, each left out when its
// count is 0. The result is -1 for data that is no scan, and 0 for a scan even when it was
// dropped.
int LaserToRanger::ConvertData(dravex_msghdr_t* hdr, void* data) {
  dravex_laser_data_t* scan = NULL;
  dravex_pose2d_t* pose = NULL;
  if (hdr->subtype == DRAVEX_LASER_DATA_SCAN) {
    scan = RecordOf<dravex_laser_data_t>(hdr, data);
  } else if (hdr->subtype == DRAVEX_LASER_DATA_SCANPOSE) {
    dravex_laser_data_scanpose_t* sp = RecordOf<dravex_laser_data_scanpose_t>(hdr, data);
    if (sp) {
      scan = &sp->scan;
      pose = &sp->pose;
    }
  } else {
    return -1;
  }
  // A count without its array would make Widened read through a null pointer, so such a scan is
  // dropped whole. A count of 0 with no array is accepted.
  if (!scan || (scan->ranges_count && !scan->ranges) ||
      (scan->intensity_count && !scan->intensity)) {
    DRAVEX_WARN("warning : laser data %d without a whole scan; dropped\n", hdr->subtype);
    return 0;
  }

  // The scan's flat pose becomes a pose in space with z, roll and pitch at zero. It replaces the
  // stored one, so it stays in device_geom until the next pose or geometry answer; the size is not
  // touched.
  if (pose) {
    dravex_pose3d_t p;
    memset(&p, 0, sizeof p);
    p.x = pose->x;
    p.y = pose->y;
    p.yaw = pose->yaw;
    device_geom.pose = p;
    if (device_geom.element_poses_count >= 1 && device_geom.element_poses)
      device_geom.element_poses[0] = p;
  }
  // Keeps laser_config in step with what is being published. Range resolution, frequency and the
  // intensity flag keep their stored values, as neither branch sets them. Forced values written
  // here also go to the laser with the next intensity request, since that sends the whole of
  // laser_config.
  if (force_config) {
    laser_config.min_angle = forced_config[0];
    laser_config.max_angle = forced_config[1];
    laser_config.resolution = forced_config[2];
    laser_config.max_range = forced_config[3];
  } else {
    laser_config.min_angle = scan->min_angle;
    laser_config.max_angle = scan->max_angle;
    laser_config.resolution = scan->resolution;
    laser_config.max_range = scan->max_range;
  }

  if (scan->ranges_count != 0) {
    double* ranges = Widened(scan->ranges, scan->ranges_count);
    // Without memory for the ranges the rest of the scan is given up as well, so no intensities
    // are published for it.
    if (!ranges) return 0;
    dravex_ranger_data_range_t range;
    range.ranges_count = scan->ranges_count;
    range.ranges = ranges;
    if (pose) {
      dravex_ranger_data_range_pose_t rp;
      memset(&rp, 0, sizeof rp);
      rp.data = range;
      rp.have_geom = 1;
      // Copies the structure but not the element arrays: the message points at the driver's own
      // arrays, which therefore must not be freed with it.
      rp.geom = device_geom;
      Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGEPOSE, &rp);
    } else {
      Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGE, &range);
    }
    // The message holds just a pointer to this array, so it has to live until Publish has
    // returned.
    free(ranges);
  }

  // Works like the range part, with an array and a message of its own; a scan with intensities but
  // no ranges still gets here.
  if (scan->intensity_count != 0) {
    double* values = Widened(scan->intensity, scan->intensity_count);
    if (!values) return 0;
    dravex_ranger_data_intns_t intns;
    intns.intensities_count = scan->intensity_count;
    intns.intensities = values;
    if (pose) {
      dravex_ranger_data_intns_pose_t ip;
      memset(&ip, 0, sizeof ip);
      ip.data = intns;
      ip.have_geom = 1;
      ip.geom = device_geom;
      Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_INTNSPOSE, &ip);
    } else {
      Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_INTNS, &intns);
    }
    free(values);
  }
  return 0;
}
