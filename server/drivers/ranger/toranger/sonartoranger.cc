/*
 * Serves a sonar ring to ranger clients by translating in both directions. Power and geometry
 * requests enter through StartRequest, travel to the sonar over the relay and come back through
 * TranslateAnswer, which passes the outcome to Answer; sonar data goes through ConvertData and is
 * published at once. Both paths share device_geom, which ConvertGeom rebuilds from each geometry
 * it is given before it is sent on. Set-up has to subscribe to the sonar before it can ask for the
 * geometry.
 */
#include "sonartoranger.h"

#include <stdlib.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

Driver* SonarToRanger_Init(ConfigFile* cf, int section) {
  return new SonarToRanger(cf, section);
}

void sonartoranger_Register(DriverTable* table) {
  table->AddDriver("sonartoranger", SonarToRanger_Init);
}

SonarToRanger::SonarToRanger(ConfigFile* cf, int section)
    : ToRanger(cf, section), startup_request(0), buggy_geom(0) {
  // The base constructor may already have failed, so its error is tested before the input is read;
  // after either failure buggy_geom keeps the 0 from the initializer list.
  if (GetError() != 0 || !ReadInput(cf, section, DRAVEX_SONAR_CODE)) return;
  buggy_geom = cf->ReadInt(section, "buggy_geom", 0);
}

SonarToRanger::~SonarToRanger() {}

int SonarToRanger::Setup() {
  if (ToRanger::Setup() != 0) return -1;
  if (SubscribeInput("sonar") != 0) return -1;
  // The sonar's geometry, kept for the clients' requests and answered to
  // nobody.
  startup_request = 1;
  SubmitOwn(DRAVEX_RANGER_REQ_GET_GEOM);
  return 0;
}

// record_size is written only when the result is true, so a caller must not read it after false.
// The configuration request is absent because ProcessMessage answers it without the sonar.
bool SonarToRanger::ServedRequest(uint8_t subtype, size_t* record_size) const {
  switch (subtype) {
    case DRAVEX_RANGER_REQ_POWER:
      *record_size = sizeof(dravex_ranger_power_req_t);
      return true;
    case DRAVEX_RANGER_REQ_GET_GEOM:
      *record_size = 0;
      return true;
  }
  return false;
}

int SonarToRanger::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                                  void* data) {
  // The base goes first and 0 means the message is dealt with; only what it leaves reaches the
  // configuration case below.
  if (ToRanger::ProcessMessage(reply_queue, hdr, data) == 0) return 0;

  if (IsRequest(hdr, DRAVEX_RANGER_REQ_GET_CONFIG)) {
    // A sonar has no configuration to tell.
    dravex_ranger_config_t cfg;
    // cfg lives on the stack, so without this the client would be sent indeterminate values.
    memset(&cfg, 0, sizeof cfg);
    Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &cfg);
    return 0;
  }
  return -1;
}

int SonarToRanger::ConvertData(dravex_msghdr_t* hdr, void* data) {
  if (hdr->subtype == DRAVEX_SONAR_DATA_RANGES) return ConvertRanges(hdr, data);
  if (hdr->subtype == DRAVEX_SONAR_DATA_GEOM) {
    dravex_sonar_geom_t* geom = RecordOf<dravex_sonar_geom_t>(hdr, data);
    // A count of 0 needs no array, but a positive count with a null array would make ConvertGeom
    // read through a null pointer.
    if (!geom || (geom->poses_count && !geom->poses)) {
      DRAVEX_WARN("warning : sonar geometry without its poses; dropped\n");
      return 0;
    }
    ConvertGeom(geom);
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_GEOM, &device_geom);
    return 0;
  }
  return -1;
}

void SonarToRanger::StartRequest(QueuePointer& requester, dravex_msghdr_t* hdr,
                                 void* data) {
  (void)requester;
  // Stays false when the power record is missing or the forward fails; the client is then refused
  // at once instead of waiting for a sonar that was never asked.
  bool sent = false;
  if (hdr->subtype == DRAVEX_RANGER_REQ_POWER) {
    dravex_ranger_power_req_t* req = RecordOf<dravex_ranger_power_req_t>(hdr, data);
    if (req) {
      dravex_sonar_power_req_t power = {req->state};
      sent = relay.Forward(DRAVEX_SONAR_REQ_POWER, &power, sizeof power);
    }
  } else if (hdr->subtype == DRAVEX_RANGER_REQ_GET_GEOM) {
    sent = relay.Forward(DRAVEX_SONAR_REQ_GET_GEOM);
  }
  if (!sent) Answer(DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
}

int SonarToRanger::TranslateAnswer(dravex_msghdr_t* hdr, void* data) {
  bool ack = hdr->type == DRAVEX_MSGTYPE_RESP_ACK;
  if (hdr->subtype == DRAVEX_SONAR_REQ_POWER) {
    Answer(hdr->type, DRAVEX_RANGER_REQ_POWER);
    return 0;
  }
  if (hdr->subtype == DRAVEX_SONAR_REQ_GET_GEOM) {
    startup_request = 0;
    dravex_sonar_geom_t* geom = RecordOf<dravex_sonar_geom_t>(hdr, data);
    // Poses announced but not delivered count as no geometry, so the request is refused below and
    // device_geom stays as it was.
    if (geom && geom->poses_count && !geom->poses) geom = NULL;
    if (!ack || !geom) {
      Answer(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_RANGER_REQ_GET_GEOM);
      return 0;
    }
    ConvertGeom(geom);
    // The set-up's own request has no requester: Answer sends nothing.
    Answer(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_RANGER_REQ_GET_GEOM, &device_geom);
    return 0;
  }
  relay.Finish();
  return -1;
}

void SonarToRanger::ConvertGeom(const dravex_sonar_geom_t* geom) {
  ReleaseGeom();
  uint32_t n = geom->poses_count;
  if (n == 0) return;
  device_geom.element_poses = (dravex_pose3d_t*)calloc(n, sizeof(dravex_pose3d_t));
  if (!device_geom.element_poses) {
    DRAVEX_ERROR("error   : Failed to allocate memory for sensor poses\n");
    return;
  }
  // calloc leaves the element sizes at zero and nothing below fills them in.
  device_geom.element_sizes = (dravex_size3d_t*)calloc(n, sizeof(dravex_size3d_t));
  if (!device_geom.element_sizes) {
    DRAVEX_ERROR("error   : Failed to allocate memory for sensor sizes\n");
    ReleaseGeom();
    return;
  }
  // The device's origin lies inside the box whatever the transducers.
  double minx = 0, maxx = 0, miny = 0, maxy = 0, minz = 0, maxz = 0;
  // The limits start at 0, so transducers at x = 0.1 and 0.2 give a width of 0.2, and one more at
  // x = -0.1 makes it 0.3.
  for (uint32_t i = 0; i < n; i++) {
    const dravex_pose3d_t& p = geom->poses[i];
    if (p.x < minx) minx = p.x;
    if (p.x > maxx) maxx = p.x;
    if (p.y < miny) miny = p.y;
    if (p.y > maxy) maxy = p.y;
    if (p.z < minz) minz = p.z;
    if (p.z > maxz) maxz = p.z;
    device_geom.element_poses[i] = p;
    // Only the stored pose is flattened; the limits were taken from p, so the height still spans
    // the sonar's real z values.
    if (buggy_geom) {
      device_geom.element_poses[i].z = 0;
      device_geom.element_poses[i].roll = 0;
      device_geom.element_poses[i].pitch = 0;
    }
  }
  device_geom.element_poses_count = n;
  device_geom.element_sizes_count = n;
  device_geom.size.width = maxx - minx;
  device_geom.size.length = maxy - miny;
  device_geom.size.height = maxz - minz;
}

int SonarToRanger::ConvertRanges(dravex_msghdr_t* hdr, void* data) {
  dravex_sonar_data_t* sonar = RecordOf<dravex_sonar_data_t>(hdr, data);
  if (!sonar || (sonar->ranges_count && !sonar->ranges)) {
    DRAVEX_WARN("warning : sonar data without its ranges; dropped\n");
    return 0;
  }
  dravex_ranger_data_range_t range;
  range.ranges_count = sonar->ranges_count;
  range.ranges = NULL;
  if (sonar->ranges_count) {
    range.ranges = (double*)malloc(sonar->ranges_count * sizeof(double));
    if (!range.ranges) {
      DRAVEX_ERROR("error   : Failed to allocate memory for range data\n");
      return 0;
    }
    for (uint32_t i = 0; i < sonar->ranges_count; i++) range.ranges[i] = sonar->ranges[i];
  }
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_RANGER_DATA_RANGE, &range);
  // The array belongs to this method and is released after publishing; for an empty record it is
  // NULL, which free ignores.
  free(range.ranges);
  return 0;
}
