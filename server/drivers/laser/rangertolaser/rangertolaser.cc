/*
 * Turns laser requests into ranger requests, ranger answers into laser answers and ranger data
 * into laser scans. StartRequest forwards a request through the relay; TranslateAnswer later
 * recognises the answer by its ranger subtype and replies to the requester. Both directions share
 * laser_config: configuration answers fill it, and ConvertData stamps its angles, resolution and
 * maximum range on the scans. Until a first configuration is known these fields are zero, which is
 * why Setup asks for one as soon as it has subscribed. The two answers to a set configuration are
 * joined by SetConfigHalf through flags cleared for each new request.
 */
#include "rangertolaser.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

Driver* RangerToLaser_Init(ConfigFile* cf, int section) {
  return new RangerToLaser(cf, section);
}

void rangertolaser_Register(DriverTable* table) {
  table->AddDriver("rangertolaser", RangerToLaser_Init);
}

RangerToLaser::RangerToLaser(ConfigFile* cf, int section)
    : FromRanger(cf, section),
      config_acked(false),
      intensity_acked(false),
      set_failed(false),
      startup_request(false) {
  memset(&laser_config, 0, sizeof laser_config);
  memset(&sent_config, 0, sizeof sent_config);
  if (GetError() == 0) ReadInput(cf, section, DRAVEX_RANGER_CODE);
}

RangerToLaser::~RangerToLaser() {}

// Returns 0, or -1 when the base set-up or the subscription fails. State is cleared before
// subscribing, so a repeated set-up does not start with acknowledgements or angles of the previous
// one. The configuration request comes last because it needs the subscribed ranger.
int RangerToLaser::Setup() {
  if (FromRanger::Setup() != 0) return -1;
  config_acked = intensity_acked = set_failed = false;
  memset(&laser_config, 0, sizeof laser_config);
  startup_request = true;

  if (SubscribeInput("ranger", "ranger laser") != 0) return -1;
  // The ranger's configuration, served like a get-configuration request of
  // nobody's.
  SubmitOwn(DRAVEX_LASER_REQ_GET_CONFIG);
  return 0;
}

// Lists the laser requests this driver takes and the size of the record each must carry; 0 means
// that no record is needed. A subtype accepted here also needs a case in StartRequest, otherwise
// it is refused there.
bool RangerToLaser::ServedRequest(uint8_t subtype, size_t* record_size) const {
  switch (subtype) {
    case DRAVEX_LASER_REQ_POWER:
      *record_size = sizeof(dravex_laser_power_req_t);
      return true;
    case DRAVEX_LASER_REQ_SET_CONFIG:
      *record_size = sizeof(dravex_laser_config_t);
      return true;
    case DRAVEX_LASER_REQ_GET_GEOM:
    case DRAVEX_LASER_REQ_GET_CONFIG:
      *record_size = 0;
      return true;
  }
  return false;
}

// Each case sets sent only once the relay has taken the request. A missing record breaks out with
// sent still false, so it ends in the same refusal as a failed forward.
void RangerToLaser::StartRequest(QueuePointer& requester, dravex_msghdr_t* hdr,
                                 void* data) {
  (void)requester;
  bool sent = false;
  switch (hdr->subtype) {
    case DRAVEX_LASER_REQ_POWER: {
      dravex_laser_power_req_t* req = RecordOf<dravex_laser_power_req_t>(hdr, data);
      if (!req) break;
      dravex_ranger_power_req_t power = {req->state};
      sent = relay.Forward(DRAVEX_RANGER_REQ_POWER, &power, sizeof power);
      break;
    }
    case DRAVEX_LASER_REQ_GET_GEOM:
      sent = relay.Forward(DRAVEX_RANGER_REQ_GET_GEOM);
      break;
    case DRAVEX_LASER_REQ_SET_CONFIG: {
      dravex_laser_config_t* req = RecordOf<dravex_laser_config_t>(hdr, data);
      if (!req) break;
      // Kept as a member because the answer comes in a later call, when the request's own record
      // is no longer at hand. The laser record has no minimum range, so that field goes out as 0.
      memset(&sent_config, 0, sizeof sent_config);
      sent_config.min_angle = req->min_angle;
      sent_config.max_angle = req->max_angle;
      sent_config.angular_res = req->resolution;
      sent_config.max_range = req->max_range;
      sent_config.range_res = req->range_res;
      sent_config.frequency = req->scanning_frequency;
      sent_config.min_range = 0;
      // Must be cleared before forwarding: a flag left from an earlier set configuration would
      // make the first half's answer look like the second.
      config_acked = intensity_acked = set_failed = false;
      laser_config.intensity = req->intensity;
      dravex_ranger_intns_req_t intns = {req->intensity};
      // The && keeps the intensity request from being forwarded when the configuration was not
      // taken.
      sent = relay.Forward(DRAVEX_RANGER_REQ_SET_CONFIG, &sent_config, sizeof sent_config) &&
             relay.Forward(DRAVEX_RANGER_REQ_INTNS, &intns, sizeof intns);
      break;
    }
    case DRAVEX_LASER_REQ_GET_CONFIG:
      sent = relay.Forward(DRAVEX_RANGER_REQ_GET_CONFIG);
      break;
  }
  if (!sent) Answer(DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
}

// Handles one ranger answer and returns 0 if its subtype is known here. Where a single answer
// settles the request, Answer is enough; the set configuration goes through SetConfigHalf, which
// replies and finishes in separate steps because a refusal may go out while the other half is
// still awaited.
int RangerToLaser::TranslateAnswer(dravex_msghdr_t* hdr, void* data) {
  bool ack = hdr->type == DRAVEX_MSGTYPE_RESP_ACK;
  switch (hdr->subtype) {
    case DRAVEX_RANGER_REQ_POWER:
      Answer(hdr->type, DRAVEX_LASER_REQ_POWER);
      return 0;
    case DRAVEX_RANGER_REQ_SET_CONFIG:
      // After a refused half nothing more is copied, since the client has already been told that
      // the request failed.
      if (ack && !set_failed) {
        // Without body the ranger took what was sent.
        dravex_ranger_config_t* cfg = RecordOf<dravex_ranger_config_t>(hdr, data);
        CopyConfig(cfg ? cfg : &sent_config);
      }
      SetConfigHalf(ack, true);
      return 0;
    case DRAVEX_RANGER_REQ_INTNS:
      if (ack && !set_failed) {
        // Without body the flag sent stands.
        dravex_ranger_intns_req_t* intns = RecordOf<dravex_ranger_intns_req_t>(hdr, data);
        if (intns) laser_config.intensity = intns->state;
      }
      SetConfigHalf(ack, false);
      return 0;
    case DRAVEX_RANGER_REQ_GET_CONFIG: {
      bool startup = relay.CurrentIsOwn();
      dravex_ranger_config_t* cfg = RecordOf<dravex_ranger_config_t>(hdr, data);
      if (startup) {
        // Answered or refused, the set-up's request is over: the next
        // configuration answer is a client's.
        startup_request = false;
        if (ack && cfg) CopyConfig(cfg);
        relay.Finish();
        return 0;
      }
      // An acknowledgement without a record is refused too: unlike a set configuration, there is
      // no sent copy to fall back on.
      if (!ack || !cfg) {
        Answer(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_LASER_REQ_GET_CONFIG);
        return 0;
      }
      CopyConfig(cfg);
      Answer(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_LASER_REQ_GET_CONFIG, &laser_config);
      return 0;
    }
    case DRAVEX_RANGER_REQ_GET_GEOM: {
      dravex_ranger_geom_t* geom = RecordOf<dravex_ranger_geom_t>(hdr, data);
      if (!ack || !geom) {
        Answer(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_LASER_REQ_GET_GEOM);
        return 0;
      }
      dravex_laser_geom_t lg;
      HandleGeomRequest(geom, &lg);
      Answer(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_LASER_REQ_GET_GEOM, &lg);
      return 0;
    }
  }
  relay.Finish();
  return -1;
}

// Whichever half is acknowledged first only sets its own flag; the second finds the other flag set
// and sends the reply. For example, intensity first: intensity_acked becomes true and nothing is
// sent; then the configuration arrives, sees it, replies with laser_config and clears it, leaving
// both flags false.
void RangerToLaser::SetConfigHalf(bool ack, bool config_half) {
  if (!ack) {
    // One refusal for the request; later answers of its halves add nothing.
    if (!set_failed) relay.Reply(DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_LASER_REQ_SET_CONFIG);
    set_failed = true;
    config_acked = intensity_acked = false;
  } else if (set_failed) {
    config_acked = intensity_acked = false;
  } else {
    bool& mine = config_half ? config_acked : intensity_acked;
    bool& other = config_half ? intensity_acked : config_acked;
    if (other) {
      relay.Reply(DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_LASER_REQ_SET_CONFIG, &laser_config);
      other = false;
    } else {
      mine = true;
    }
  }
  // The relay is released only when no half is awaited any more. Finishing right after an early
  // refusal would let the next request start while the other half's answer is still due.
  if (relay.Outstanding() == 0) relay.Finish();
}

// Narrows the ranger's doubles to the laser's floats. The intensity flag is left alone because the
// ranger configuration does not carry it; it has a request of its own.
void RangerToLaser::CopyConfig(const dravex_ranger_config_t* cfg) {
  laser_config.min_angle = (float)cfg->min_angle;
  laser_config.max_angle = (float)cfg->max_angle;
  laser_config.resolution = (float)cfg->angular_res;
  laser_config.max_range = (float)cfg->max_range;
  laser_config.range_res = (float)cfg->range_res;
  laser_config.scanning_frequency = (float)cfg->frequency;
}

void RangerToLaser::HandleGeomRequest(const dravex_ranger_geom_t* geom,
                                      dravex_laser_geom_t* out) {
  out->pose = geom->pose;
  out->size = geom->size;
}

// An intensity as a byte: truncated toward zero, and clamped so that values
// outside 0 to 255 do not wrap round.
static uint8_t IntensityByte(double v) {
  // Written as a negation because every comparison with NaN is false. The two checks also keep the
  // cast in range, as converting an out-of-range double to an integer type is undefined: 12.9
  // gives 12, 300 gives 255 and -5 gives 0.
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 255) return 255;
  return (uint8_t)v;
}

// Gathers the arrays and pose of the four scan-bearing records into common variables, then builds
// a single scan from them. Returns 0 in every case, also when the record is dropped.
int RangerToLaser::ConvertData(dravex_msghdr_t* hdr, void* data) {
  const double* ranges = NULL;
  uint32_t ranges_count = 0;
  const double* intensities = NULL;
  uint32_t intensities_count = 0;
  const dravex_pose3d_t* pose = NULL;
  bool whole = true;
  switch (hdr->subtype) {
    case DRAVEX_RANGER_DATA_RANGE: {
      dravex_ranger_data_range_t* r = RecordOf<dravex_ranger_data_range_t>(hdr, data);
      if ((whole = r != NULL)) ranges = r->ranges, ranges_count = r->ranges_count;
      break;
    }
    case DRAVEX_RANGER_DATA_RANGEPOSE: {
      dravex_ranger_data_range_pose_t* r =
          RecordOf<dravex_ranger_data_range_pose_t>(hdr, data);
      if ((whole = r != NULL)) {
        ranges = r->data.ranges, ranges_count = r->data.ranges_count;
        pose = &r->geom.pose;
      }
      break;
    }
    case DRAVEX_RANGER_DATA_INTNS: {
      dravex_ranger_data_intns_t* r = RecordOf<dravex_ranger_data_intns_t>(hdr, data);
      if ((whole = r != NULL))
        intensities = r->intensities, intensities_count = r->intensities_count;
      break;
    }
    case DRAVEX_RANGER_DATA_INTNSPOSE: {
      dravex_ranger_data_intns_pose_t* r =
          RecordOf<dravex_ranger_data_intns_pose_t>(hdr, data);
      if ((whole = r != NULL)) {
        intensities = r->data.intensities, intensities_count = r->data.intensities_count;
        pose = &r->geom.pose;
      }
      break;
    }
    default:
      // Geometry and whatever else: no scan in it.
      return 0;
  }
  // A count without its array is dropped before the loops could read through a null pointer. A
  // count of zero is accepted and gives an empty scan.
  if (!whole || (ranges_count && !ranges) || (intensities_count && !intensities)) {
    DRAVEX_WARN("warning : ranger data %d without a whole record; dropped\n",
                hdr->subtype);
    return 0;
  }

  dravex_laser_data_scanpose_t sp;
  // Zeroing leaves both array pointers null and both counts 0, so the kind of data that is absent
  // needs no further handling.
  memset(&sp, 0, sizeof sp);
  dravex_laser_data_t& scan = sp.scan;
  if (ranges_count) {
    scan.ranges = (float*)malloc(ranges_count * sizeof(float));
    if (!scan.ranges) {
      DRAVEX_ERROR("error   : Failed to allocate memory for range data\n");
      return 0;
    }
    scan.ranges_count = ranges_count;
    for (uint32_t i = 0; i < ranges_count; i++) scan.ranges[i] = (float)ranges[i];
  }
  if (intensities_count) {
    scan.intensity = (uint8_t*)malloc(intensities_count);
    if (!scan.intensity) {
      DRAVEX_ERROR("error   : Failed to allocate memory for intensity data\n");
      free(scan.ranges);
      return 0;
    }
    scan.intensity_count = intensities_count;
    for (uint32_t i = 0; i < intensities_count; i++)
      scan.intensity[i] = IntensityByte(intensities[i]);
  }
  scan.min_angle = laser_config.min_angle;
  scan.max_angle = laser_config.max_angle;
  scan.resolution = laser_config.resolution;
  scan.max_range = laser_config.max_range;
  scan.id = 0;
  // A record with geometry becomes a scan with pose, reduced to x, y and yaw; one without is
  // published as a plain scan.
  if (pose) {
    sp.pose.x = pose->x;
    sp.pose.y = pose->y;
    sp.pose.yaw = pose->yaw;
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCANPOSE, &sp);
  } else {
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &scan);
  }
  // This function owns both arrays. One of them may be null here, which free accepts.
  free(scan.ranges);
  free(scan.intensity);
  return 0;
}
