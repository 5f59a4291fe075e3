// The pair of RMP units as one base: configuration, unit subscriptions,
// averaging and the messages passed between the client and the units.
#include "segwayrmp400.h"

#include <math.h>
#include <string.h>

#include <memory>

#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "pause.h"

namespace {

// These index all the two-element arrays of the class. Set-up and command loops run from 0 to 1,
// so the front unit is always served first.
const int kFront = 0;
const int kBack = 1;
// The vehicle's footprint: length along x, width along y.
const double kVehicleLength = 0.508;
const double kVehicleWidth = 0.61;
// With fullspeed_data off, averages go out at most once every this many
// passes of the worker (each at least a millisecond).
const int kSlowPasses = 10;
// In seconds. Together with kSlowPasses it sets the shortest gap between slow averages: 10 passes
// of 0.001 s, about 10 ms.
const double kPassPause = 0.001;

// For lengths and rates only. Headings need MeanAngle: the plain mean of 3.1 and -3.1 is 0, which
// points the opposite way.
double Mean(double a, double b) { return (a + b) / 2; }

}  // namespace

// Returns an object even when the configuration is bad; the constructor reports that through
// SetError, not through a null pointer.
Driver* SegwayRMP400_Init(ConfigFile* cf, int section) { return new SegwayRMP400(cf, section); }

void segwayrmp400_Register(DriverTable* table) {
  table->AddDriver("segwayrmp400", SegwayRMP400_Init);
}

// Each interface is optional. One that is listed under provides needs both of its units under
// requires, and the first one missing sets the error and ends the constructor. Its provides flag
// is raised last, after AddInterface succeeded, so a raised flag means that both unit addresses
// are valid.
SegwayRMP400::SegwayRMP400(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      position2d{NULL, NULL},
      position3d{NULL, NULL},
      provides2d(false),
      provides3d(false),
      counter(0),
      fresh3d{false, false},
      fresh2d{false, false},
      ready2d(false),
      ready3d(false),
      fullspeed_data(true),
      subscribed2d{false, false},
      subscribed3d{false, false} {
  memset(position2d_required, 0, sizeof position2d_required);
  memset(position3d_required, 0, sizeof position3d_required);
  memset(&position3d_id, 0, sizeof position3d_id);
  memset(&position2d_id, 0, sizeof position2d_id);
  memset(unit2d, 0, sizeof unit2d);
  memset(unit3d, 0, sizeof unit3d);
  memset(&position2d_data, 0, sizeof position2d_data);
  memset(&position3d_data, 0, sizeof position3d_data);

  // A block without a position3d entry skips this part, leaves provides3d false and needs no front
  // or back key.
  if (cf->ReadDeviceAddr(&position3d_id, section, "provides", DRAVEX_POSITION3D_CODE, -1, NULL) ==
      0) {
    if (cf->ReadDeviceAddr(&position3d_required[kFront], section, "requires",
                           DRAVEX_POSITION3D_CODE, -1, "front") != 0) {
      SetError(-1);
      DRAVEX_ERROR("error   : Front Segway Position3d not present\n");
      return;
    }
    if (cf->ReadDeviceAddr(&position3d_required[kBack], section, "requires",
                           DRAVEX_POSITION3D_CODE, -1, "back") != 0) {
      SetError(-1);
      return;
    }
    if (AddInterface(position3d_id) != 0) {
      SetError(-1);
      DRAVEX_ERROR("error   : Unable Add SegwayRMP400 Position3d Device\n");
      return;
    }
    provides3d = true;
    DRAVEX_MSG(2, "SegwayRMP400 Providing Position3d Device\n");
  }
  // The same steps with keys of their own, front2d and back2d, so one requires list can name all
  // four units without a clash.
  if (cf->ReadDeviceAddr(&position2d_id, section, "provides", DRAVEX_POSITION2D_CODE, -1, NULL) ==
      0) {
    if (cf->ReadDeviceAddr(&position2d_required[kFront], section, "requires",
                           DRAVEX_POSITION2D_CODE, -1, "front2d") != 0) {
      SetError(-1);
      DRAVEX_ERROR("error   : Front Segway Position2d not present\n");
      return;
    }
    if (cf->ReadDeviceAddr(&position2d_required[kBack], section, "requires",
                           DRAVEX_POSITION2D_CODE, -1, "back2d") != 0) {
      SetError(-1);
      DRAVEX_ERROR("error   : Back Segway Position2d not present\n");
      return;
    }
    if (AddInterface(position2d_id) != 0) {
      SetError(-1);
      DRAVEX_ERROR("error   : Unable Add SegwayRMP400 Position2d Device\n");
      return;
    }
    provides2d = true;
    DRAVEX_MSG(2, "SegwayRMP400 Providing Position2d Device\n");
  }
  counter = 0;
  // On when the key is absent: an average is then published in the pass that made it.
  fullspeed_data = cf->ReadInt(section, "fullspeed_data", 1) != 0;
}

SegwayRMP400::~SegwayRMP400() {}

double SegwayRMP400::MeanAngle(double a, double b) {
  // Taking the sine and cosine and going back through atan2 removes whole turns: for 3.0 and -3.0
  // the difference is -6.0 and d becomes 0.283, the short way across the seam.
  double d = atan2(sin(b - a), cos(b - a));
  double m = a + d / 2;
  // Half the arc added to a can pass pi, so the result is wrapped again: 3.1 and -3.0 give m =
  // 3.192, returned as -3.092.
  return atan2(sin(m), cos(m));
}

// Works in two rounds: all units are looked up before the first is subscribed, so a missing device
// fails the set-up with nothing to undo. From the second round on, each failure must call
// UnsubscribeUnits before it returns.
int SegwayRMP400::MainSetup() {
  DRAVEX_MSG(0, "SegwayRMP400 Initializing ...\n");
  counter = 0;
  // Records and averages of an earlier run are dropped, or an old front record could be paired
  // with a new back one.
  fresh2d[kFront] = fresh2d[kBack] = fresh3d[kFront] = fresh3d[kBack] = false;
  ready2d = ready3d = false;
  for (int i = 0; i < 2; i++) {
    // The pointers stay null for an interface that is not provided; the command handlers and
    // ForwardRequest test for that.
    position3d[i] = position2d[i] = NULL;
    if (provides3d) {
      position3d[i] = deviceTable->GetDevice(position3d_required[i], true);
      if (!position3d[i]) {
        DRAVEX_ERROR("error   : Unable to locate segwayrmp position3d device[%d]\n", i);
        return -1;
      }
    }
    if (provides2d) {
      position2d[i] = deviceTable->GetDevice(position2d_required[i], true);
      if (!position2d[i]) return -1;
    }
  }
  for (int i = 0; i < 2; i++) {
    if (provides3d) {
      // Subscribing with the driver's own queue is what brings the unit's data to ProcessMessage.
      if (position3d[i]->Subscribe(incoming_queue) != 0) {
        UnsubscribeUnits();
        return -1;
      }
      // Set only after the subscription succeeded, so UnsubscribeUnits never touches a unit that
      // refused or was not reached.
      subscribed3d[i] = true;
    }
    if (provides2d) {
      if (position2d[i]->Subscribe(incoming_queue) != 0) {
        DRAVEX_ERROR("error   : Unable to subscribe to host segwayrmp position2d device[%d]\n", i);
        UnsubscribeUnits();
        return -1;
      }
      subscribed2d[i] = true;
    }
  }
  DRAVEX_MSG(0, "SegwayRMP Initialized\n");
  return 0;
}

// Serves both a failed set-up and the normal shutdown. The flags guard the pointers, since a unit
// marked as subscribed has one.
void SegwayRMP400::UnsubscribeUnits() {
  for (int i = 0; i < 2; i++) {
    if (subscribed3d[i]) position3d[i]->Unsubscribe(incoming_queue);
    // Cleared at once, so a second call does nothing.
    subscribed3d[i] = false;
  }
  for (int i = 0; i < 2; i++) {
    if (subscribed2d[i]) position2d[i]->Unsubscribe(incoming_queue);
    subscribed2d[i] = false;
  }
}

void SegwayRMP400::MainQuit() {
  DRAVEX_MSG(0, "Shutting SegwayRMP400 down...\n");
  UnsubscribeUnits();
  DRAVEX_MSG(0, "SegwayRMP400 has been shutdown\n");
}

// The loop has no exit of its own. Messages come first, so a pair completed by them is averaged in
// the same pass. Data that arrives during the pause waits in unit2d and unit3d for the next pass.
void SegwayRMP400::Main() {
  for (;;) {
    ProcessMessages();
    ProcessData();
    // A pause of its own length, messages run meanwhile: the pass counter
    // then measures time as well.
    PauseProcessing(this, kPassPause);
  }
}

// Sends the command on unchanged, front unit first, with no wait for either unit. A unit without a
// pointer is skipped, and the result is 0 in either case.
int SegwayRMP400::HandlePosition3DCmd(dravex_position3d_cmd_vel_t* cmd) {
  for (int i = 0; i < 2; i++)
    if (position3d[i])
      position3d[i]->PutMsg(incoming_queue, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION3D_CMD_VEL, cmd,
                            sizeof *cmd, NULL);
  return 0;
}

int SegwayRMP400::HandlePosition2DCmd(dravex_position2d_cmd_vel_t* cmd) {
  for (int i = 0; i < 2; i++)
    if (position2d[i])
      position2d[i]->PutMsg(incoming_queue, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL, cmd,
                            sizeof *cmd, NULL);
  return 0;
}

void SegwayRMP400::ForwardRequest(Device* front, Device* back, dravex_devaddr_t own,
                                  QueuePointer& requester, dravex_msghdr_t* hdr, void* data) {
  // With either unit missing the request is bound to be refused, and the front one is not asked at
  // all.
  bool acknowledged = front && back;
  std::unique_ptr<Message> back_answer;
  if (acknowledged) {
    // Only whether there is an answer matters here. The front unit's body is freed at the end of
    // this block and never reaches the requester.
    std::unique_ptr<Message> front_answer(
        front->Request(incoming_queue, hdr->type, hdr->subtype, data, hdr->size, &hdr->timestamp));
    acknowledged = front_answer != NULL;
  }
  // Both units are asked whatever the front one said: they are one vehicle.
  if (back)
    back_answer.reset(
        back->Request(incoming_queue, hdr->type, hdr->subtype, data, hdr->size, &hdr->timestamp));
  // A missing answer stands for a refusal as well as a timeout; the requester gets the same empty
  // refusal for both.
  if (!acknowledged || !back_answer) {
    Publish(own, requester, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype, NULL, 0, NULL);
    return;
  }
  dravex_msghdr_t* answer = back_answer->GetHeader();
  // The answer still carries the back unit's address. The requester asked this driver's device and
  // looks for a reply from that one, so the address is replaced before the header is reused.
  answer->addr = own;
  Publish(requester, answer, back_answer->GetPayload(), true);
}

// Data from the units is stored, commands are passed on and requests are answered or forwarded.
// The tests run from the specific to the general: the patterns with subtype -1 take any request
// and must stay behind the geometry request. Returns 0 for a handled message and -1 otherwise.
int SegwayRMP400::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  for (int i = 0; i < 2; i++) {
    if (provides3d &&
        Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION3D_DATA_STATE,
                              position3d_required[i])) {
      // Data of another size is not a unit's record.
      if (data && hdr->size == sizeof(dravex_position3d_data_t)) {
        // A newer record overwrites one that is not yet averaged, so if the front unit reports
        // twice before the back one, the later report is used.
        unit3d[i] = *static_cast<dravex_position3d_data_t*>(data);
        fresh3d[i] = true;
      }
      // Data of the wrong size also ends here: it is dropped, and the unit's last record and its
      // flag stay as they were.
      return 0;
    }
  }
  if (provides3d &&
      Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION3D_CMD_VEL, position3d_id)) {
    // The size has to match exactly before the cast, as the handler passes on the whole struct.
    if (!data || hdr->size != sizeof(dravex_position3d_cmd_vel_t)) return -1;
    return HandlePosition3DCmd(static_cast<dravex_position3d_cmd_vel_t*>(data));
  }
  for (int i = 0; i < 2; i++) {
    if (provides2d &&
        Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE,
                              position2d_required[i])) {
      if (data && hdr->size == sizeof(dravex_position2d_data_t)) {
        unit2d[i] = *static_cast<dravex_position2d_data_t*>(data);
        fresh2d[i] = true;
      }
      return 0;
    }
  }
  if (provides2d &&
      Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL, position2d_id)) {
    if (!data || hdr->size != sizeof(dravex_position2d_cmd_vel_t)) return -1;
    return HandlePosition2DCmd(static_cast<dravex_position2d_cmd_vel_t*>(data));
  }
  if (provides2d && Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_GET_GEOM,
                                          position2d_id)) {
    dravex_position2d_geom_t geom;
    // The fields not set below, the pose among them, go out as zero.
    memset(&geom, 0, sizeof geom);
    geom.size.width = kVehicleLength;
    geom.size.length = kVehicleWidth;
    geom.size.height = 0;
    Publish(position2d_id, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_GET_GEOM,
            &geom, sizeof geom, NULL);
    return 0;
  }
  // Takes every other position2d request whatever its subtype. The reply is published by
  // ForwardRequest, so 0 is returned even when the units refuse.
  if (provides2d && Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, -1, position2d_id)) {
    ForwardRequest(position2d[kFront], position2d[kBack], position2d_id, reply_queue, hdr, data);
    return 0;
  }
  // Position3d has no geometry answer of its own here; such a request goes to the units like the
  // rest.
  if (provides3d && Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, -1, position3d_id)) {
    ForwardRequest(position3d[kFront], position3d[kBack], position3d_id, reply_queue, hdr, data);
    return 0;
  }
  return -1;
}

// Works in two stages: a complete pair becomes an average and raises its ready flag, then a due
// pass publishes what is ready. The two interfaces are paired separately, so one can go out
// without the other.
void SegwayRMP400::ProcessData() {
  if (fresh3d[kFront] && fresh3d[kBack]) {
    const dravex_pose3d_t& fp = unit3d[kFront].pos;
    const dravex_pose3d_t& bp = unit3d[kBack].pos;
    const dravex_pose3d_t& fv = unit3d[kFront].vel;
    const dravex_pose3d_t& bv = unit3d[kBack].vel;
    dravex_position3d_data_t& out = position3d_data;
    out.pos.x = Mean(fp.x, bp.x);
    out.pos.y = Mean(fp.y, bp.y);
    out.pos.z = Mean(fp.z, bp.z);
    // Angles are averaged along the shorter arc; the angular rates below do not wrap and take the
    // plain mean.
    out.pos.roll = MeanAngle(fp.roll, bp.roll);
    out.pos.pitch = MeanAngle(fp.pitch, bp.pitch);
    out.pos.yaw = MeanAngle(fp.yaw, bp.yaw);
    out.vel.x = Mean(fv.x, bv.x);
    out.vel.y = Mean(fv.y, bv.y);
    out.vel.z = Mean(fv.z, bv.z);
    out.vel.roll = Mean(fv.roll, bv.roll);
    out.vel.pitch = Mean(fv.pitch, bv.pitch);
    out.vel.yaw = Mean(fv.yaw, bv.yaw);
    // The units' own stall flags are not passed on: the vehicle reports 0 whatever they say.
    out.stall = 0;
    // Each record enters one average only; the next one needs new data from both units.
    fresh3d[kFront] = fresh3d[kBack] = false;
    ready3d = true;
  }
  if (fresh2d[kFront] && fresh2d[kBack]) {
    const dravex_position2d_data_t& f = unit2d[kFront];
    const dravex_position2d_data_t& b = unit2d[kBack];
    dravex_position2d_data_t& out = position2d_data;
    out.position.x = Mean(f.position.x, b.position.x);
    out.position.y = Mean(f.position.y, b.position.y);
    out.position.yaw = MeanAngle(f.position.yaw, b.position.yaw);
    out.velocity.x = Mean(f.velocity.x, b.velocity.x);
    out.velocity.y = Mean(f.velocity.y, b.velocity.y);
    out.velocity.yaw = Mean(f.velocity.yaw, b.velocity.yaw);
    out.stall = 0;
    fresh2d[kFront] = fresh2d[kBack] = false;
    // If an older average is still waiting, the newer one has just replaced it, so the latest is
    // what goes out.
    ready2d = true;
  }
  // Without full-speed data the latest average waits for the next
  // eligible pass instead of being overwritten.
  if (fullspeed_data || counter >= kSlowPasses) {
    if (ready3d)
      Publish(position3d_id, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION3D_DATA_STATE, &position3d_data,
              sizeof position3d_data, NULL);
    if (ready2d)
      Publish(position2d_id, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, &position2d_data,
              sizeof position2d_data, NULL);
    ready2d = ready3d = false;
    // The count restarts on a due pass even when nothing was ready. It goes from here to 1 below
    // and is back at 10 ten passes later, so due passes lie ten pauses apart.
    counter = 0;
  }
  counter++;
}
