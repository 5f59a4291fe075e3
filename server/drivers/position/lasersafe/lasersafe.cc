// The laser safety stop: the zone test, the scan evaluation with its
// history, the command gate and the base's geometry.
#include "lasersafe.h"

#include <math.h>
#include <string.h>

#include <new>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "helpers.h"

namespace {

// Beyond this the history would cost more memory than any laser needs;
// such a length falls back to no history, as a failed allocation does.
const double kMaxHistoryBytes = 64.0 * 1024 * 1024;

}  // namespace

LaserSafe::LaserSafe(ConfigFile* cf, int section)
    : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_POSITION2D_CODE),
      position(this),
      blocked(false),
      history_index(0),
      last_scan_time(0),
      laser(this),
      safe_distance(0.4),
      step(5),
      history_length(1),
      forward_laser(true),
      box_mode(true),
      box_half_width(-0.5),
      box_safety(0.1),
      need_geometry(false),
      have_geometry(false),
      have_pose(false) {
  memset(&pose, 0, sizeof pose);
  if (GetError() != 0) return;
  if (!position.ReadRequired(cf, section, DRAVEX_POSITION2D_CODE) ||
      !laser.ReadRequired(cf, section, DRAVEX_LASER_CODE)) {
    SetError(-1);
    return;
  }
  safe_distance = cf->ReadLength(section, "safedistance", safe_distance);
  // A step below 1 would never move on from the first beam.
  step = cf->ReadInt(section, "step", step);
  if (step < 1) step = 1;
  // 0 and 1 both mean the current scan alone; a negative count is no
  // enormous one.
  int history = cf->ReadInt(section, "history", 1);
  history_length = history > 1 ? (unsigned)history : 1;
  forward_laser = cf->ReadInt(section, "forward", 1) > 0;
  box_mode = cf->ReadInt(section, "boxmode", 1) > 0;
  double box_width = cf->ReadLength(section, "boxwidth", -1);
  box_safety = cf->ReadFloat(section, "boxsafety", box_safety);
  box_half_width = box_width / 2;
  need_geometry = box_mode && box_width < 0;
}

LaserSafe::~LaserSafe() {}

int LaserSafe::SetupPosition() { return position.Subscribe(provided_addr, "position2d"); }

int LaserSafe::ShutdownPosition() {
  position.Unsubscribe();
  return 0;
}

int LaserSafe::SetupLaser() { return laser.Subscribe("laser"); }

int LaserSafe::ShutdownLaser() {
  laser.Unsubscribe();
  return 0;
}

int LaserSafe::Setup() {
  if (SetupPosition() != 0) {
    DRAVEX_ERROR("error   : Laser safe failed to connect to undelying position2d device %d:%d\n",
                 position.Addr().interf, position.Addr().index);
    return -1;
  }
  if (SetupLaser() != 0) {
    DRAVEX_ERROR("error   : Laser safe failed to connect to undelying laser device %d:%d\n",
                 laser.Addr().interf, laser.Addr().index);
    ShutdownPosition();
    return -1;
  }
  blocked = true;
  have_pose = false;
  history_slots.clear();
  history_index = 0;
  if (need_geometry) {
    // A request of the driver's own: its answer is taken here and goes to
    // nobody, while a client's geometry request still gets its own.
    dravex_msghdr_t own;
    memset(&own, 0, sizeof own);
    own.addr = provided_addr;
    own.type = DRAVEX_MSGTYPE_REQ;
    own.subtype = DRAVEX_POSITION2D_REQ_GET_GEOM;
    position.Requests().SubmitWhole(QueuePointer(), &own, NULL);
  }
  return 0;
}

int LaserSafe::Shutdown() {
  ShutdownPosition();
  ShutdownLaser();
  history_slots.clear();
  have_geometry = false;
  return 0;
}

void LaserSafe::Update() {
  bool own = position.Requests().CurrentIsOwn();
  if (position.CheckTimeout() && own)
    DRAVEX_WARN("warning : Laser safe got no geometry from position2d device %d:%d; "
                "testing %g m around the laser\n",
                position.Addr().interf, position.Addr().index, safe_distance);
  Driver::Update();
}

bool LaserSafe::ScanInRange(double range, double angle) {
  // Until the robot's width is known (or when the base has none to give)
  // the zone is the safe distance all round, never an empty box.
  if (box_mode && box_half_width >= 0) {
    double x = range * cos(angle);
    double y = range * sin(angle);
    return safe_distance > x && box_half_width > fabs(y);
  }
  return safe_distance > range;
}

bool LaserSafe::SizeHistory(uint32_t count) {
  size_t slots = history_length - 1;
  if (history_slots.size() == slots && history_slots[0].size() == count) return true;
  // First scan, or the beam count changed: the old values say nothing
  // about the new beams.
  history_index = 0;
  bool ok = (double)slots * count * sizeof(float) <= kMaxHistoryBytes;
  if (ok) {
    try {
      history_slots.assign(slots, std::vector<float>(count, 0.0f));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (ok) return true;
  DRAVEX_WARN("warning : Laser safe failed to create history buffer for history length %d, "
              "falling back to no history\n",
              (int)history_length);
  history_length = 1;
  history_slots.clear();
  return false;
}

bool LaserSafe::Evaluate(const dravex_laser_data_t& s) {
  bool history = history_length > 1 && SizeHistory(s.ranges_count);
  bool block = false;
  for (uint64_t i = 0; i < s.ranges_count; i += (uint64_t)step) {
    double angle = s.min_angle + (double)i * s.resolution;
    float range = s.ranges[i];
    if (!history) {
      if (ScanInRange(range, angle)) return true;
      continue;
    }
    // Once a beam blocks the rest are not tested, but their readings still
    // go into the history.
    if (!block) {
      double sum = range;
      for (const std::vector<float>& slot : history_slots) sum += slot[i];
      block = ScanInRange(sum / history_length, angle);
    }
    history_slots[history_index][i] = range;
  }
  if (history) history_index = (history_index + 1) % (history_length - 1);
  return block;
}

void LaserSafe::TakeAnswer(dravex_msghdr_t* hdr, void* data) {
  RequestRelay& relay = position.Requests();
  bool own = relay.CurrentIsOwn() && relay.Current()->subtype == hdr->subtype;
  if (position.HandleAnswer(hdr, data) != RequestRelay::kDone || !own) return;
  auto* geom = hdr->type == DRAVEX_MSGTYPE_RESP_ACK
                   ? RecordOf<dravex_position2d_geom_t>(hdr, data)
                   : NULL;
  if (geom) {
    // The second extent lies across the robot.
    double w = geom->size.length;
    box_half_width = (w + w * box_safety) / 2;
    have_geometry = true;
    return;
  }
  DRAVEX_WARN("warning : Laser safe got no geometry from position2d device %d:%d; "
              "testing %g m around the laser\n",
              position.Addr().interf, position.Addr().index, safe_distance);
}

bool LaserSafe::Passes(double x) const { return forward_laser ? x <= 0 : x > 0; }

int LaserSafe::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (hdr->type == DRAVEX_MSGTYPE_SYNC) return 0;
  if (hdr->type == DRAVEX_MSGTYPE_DATA && hdr->subtype == DRAVEX_LASER_DATA_SCAN &&
      laser.From(hdr)) {
    dravex_laser_data_t* s = LaserScanOf(hdr, data);
    if (!s) {
      DRAVEX_WARN("warning : laser scan without its record; dropped\n");
      return 0;
    }
    // Older scans, and one that repeats the last, say nothing new.
    if (hdr->timestamp - last_scan_time < 0.001) return 0;
    last_scan_time = hdr->timestamp;
    blocked = Evaluate(*s);
    if (blocked) position.Stop();
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, -1, provided_addr)) {
    position.Relay(reply_queue, hdr, data);
    return 0;
  }
  if (position.From(hdr)) {
    if (hdr->type == DRAVEX_MSGTYPE_RESP_ACK || hdr->type == DRAVEX_MSGTYPE_RESP_NACK) {
      TakeAnswer(hdr, data);
      return 0;
    }
    if (hdr->type == DRAVEX_MSGTYPE_DATA) {
      if (hdr->subtype == DRAVEX_POSITION2D_DATA_STATE) {
        auto* d = RecordOf<dravex_position2d_data_t>(hdr, data);
        if (d) {
          pose = d->position;
          have_pose = true;
        }
      }
      position.Republish(provided_addr, hdr, data);
      return 0;
    }
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL, provided_addr)) {
    auto* c = WholeRecord<dravex_position2d_cmd_vel_t>(hdr, data, "velocity command");
    if (c && (!blocked || Passes(c->velocity.x))) position.PassCommand(hdr, data);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_POS, provided_addr)) {
    auto* c = WholeRecord<dravex_position2d_cmd_pos_t>(hdr, data, "position command");
    if (!c) return 0;
    if (!blocked) {
      position.PassCommand(hdr, data);
      return 0;
    }
    // The target's offset ahead of where the base stands now: the way the
    // command would drive it. Without a pose the way is unknown.
    if (!have_pose) return 0;
    double ahead = (c->position.x - pose.x) * cos(pose.yaw) +
                   (c->position.y - pose.y) * sin(pose.yaw);
    if (Passes(ahead)) position.PassCommand(hdr, data);
    return 0;
  }
  return -1;
}

Driver* LaserSafe_Init(ConfigFile* cf, int section) { return new LaserSafe(cf, section); }

void lasersafe_Register(DriverTable* table) { table->AddDriver("lasersafe", LaserSafe_Init); }
