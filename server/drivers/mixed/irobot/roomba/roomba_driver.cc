// The Roomba driver: its worker polls the robot five times a second and
// publishes what it reads; commands go straight to the robot.
#include "roomba_driver.h"

#include <math.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

namespace {

// Lets the shared irobot_* templates work on a Roomba link. The entries are positional, so their
// order must match IRobotLinkCalls. roomba_open is passed separately in MainSetup because it needs
// this driver's settings.
const IRobotLinkCalls<roomba_link_t> kCalls = {
    "roomba",         roomba_create,   roomba_destroy,  roomba_close, roomba_get_sensors,
    roomba_play_song, roomba_set_song, roomba_set_leds, roomba_vacuum};

// Left bumper first, then right, the same order as in the published bumper data. Each entry is a
// pose, turned 45 degrees outwards, then length and radius in metres.
const dravex_bumper_define_t kBumpers[2] = {
    {{0.12, 0.12, 0, 0, 0, M_PI / 4}, 0.33f, 0.165f},
    {{0.12, -0.12, 0, 0, 0, -M_PI / 4}, 0.33f, 0.165f}};

}  // namespace

// Reads settings only; the port is opened later, in MainSetup. If the devices cannot be added, the
// error is set and the remaining keys are not read.
Roomba::Roomba(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN) {
  if (!devices.Add(this, cf, section)) {
    SetError(-1);
    return;
  }
  serial_port = cf->ReadString(section, "port", "/dev/ttyS0");
  // Safe mode is the default; MainSetup passes the negation as fullcontrol, so safe = 0 asks for
  // full mode.
  safe = cf->ReadInt(section, "safe", 1) != 0;
  bumplock = cf->ReadInt(section, "bumplock", 0) != 0;
  roomba500 = cf->ReadBool(section, "roomba500", false);
}

Roomba::~Roomba() {
  if (link) roomba_destroy(link);
}

// Clearing bump_stopped first keeps a hold from an earlier run out of the new one. A null link
// from irobot_setup means the opening failed.
int Roomba::MainSetup() {
  bump_stopped = false;
  link = irobot_setup(kCalls, serial_port,
                      [this](roomba_link_t* l) { return roomba_open(l, !safe, roomba500); });
  return link ? 0 : -1;
}

void Roomba::MainQuit() { irobot_quit(kCalls, link); }

void Roomba::Main() {
  // The callback decides the bump lock from the latest packet, and its result appears as stall in
  // the position data. bump_stopped makes the stop go out once per press; releasing both bumpers
  // rearms it. With bumplock off it stays false.
  irobot_main(this, kCalls, devices, link, [this]() -> uint8_t {
    if (bumplock && (link->bumper_left || link->bumper_right)) {
      if (!bump_stopped) {
        bump_stopped = true;
        if (roomba_set_speeds(link, 0, 0) < 0) DRAVEX_ERROR("error   : failed to stop roomba\n");
      }
    } else {
      bump_stopped = false;
    }
    return bump_stopped;
  });
}

int Roomba::Drive(dravex_msghdr_t* hdr, void* data) {
  if (!data) {
    DRAVEX_ERROR("error   : NULL position command\n");
    return -1;
  }
  if (hdr->size != sizeof(dravex_position2d_cmd_vel_t)) {
    DRAVEX_WARN("warning : roomba: velocity command of %u bytes ignored\n", hdr->size);
    return -1;
  }
  // A copy, so that the bump lock below can change the speeds without altering the queued message.
  dravex_position2d_cmd_vel_t cmd = *(dravex_position2d_cmd_vel_t*)data;
  // Must come before the bump lock: NaN > 0 is false, so the limit below would let a NaN through.
  if (!isfinite(cmd.velocity.x) || !isfinite(cmd.velocity.yaw)) {
    DRAVEX_WARN("warning : roomba: velocity command with a value that is not a number ignored\n");
    return -1;
  }
  // While held, 0.3 m/s with 0.5 rad/s becomes a stop, and -0.2 with 0.5 becomes -0.2 straight
  // back.
  if (bump_stopped) {
    // Held by the bump lock: only backing away, straight.
    if (cmd.velocity.x > 0) cmd.velocity.x = 0;
    cmd.velocity.yaw = 0;
  }
  DRAVEX_MSG(2, "sending motor commands %f:%f\n", cmd.velocity.x, cmd.velocity.yaw);
  if (roomba_set_speeds(link, cmd.velocity.x, cmd.velocity.yaw) < 0)
    DRAVEX_ERROR("error   : failed to set speeds to roomba\n");
  return 0;
}

// Serves commands and requests alike. The size is checked before the payload is read as a
// structure, and -1 tells the caller that the message was not carried out.
int Roomba::Opaque(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) {
  if (!data || hdr->size != sizeof(dravex_opaque_data_t)) return -1;
  dravex_opaque_data_t* o = (dravex_opaque_data_t*)data;
  // Songs and LEDs; any other kind (a demo included) sends nothing here.
  if (irobot_opaque(kCalls, link, irobot_parse_opaque(o), true) < 0) return -1;
  // Only a request expects an answer; the acknowledgement carries the received data back.
  if (hdr->type == DRAVEX_MSGTYPE_REQ)
    Publish(devices.opaque, resp_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_OPAQUE_REQ_DATA, o,
            sizeof *o);
  return 0;
}

// Tries the handlers in turn: velocity, the shared geometry and power requests, opaque data. What
// none of them matches ends in irobot_gripper, whose result becomes the answer.
int Roomba::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL,
                            devices.position))
    return Drive(hdr, data);
  if (irobot_answer_requests(this, devices, resp_queue, hdr, kBumpers) == 0) return 0;
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_OPAQUE_CMD_DATA, devices.opaque) ||
      Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_OPAQUE_REQ_DATA, devices.opaque))
    return Opaque(resp_queue, hdr, data);
  // Side brush, vacuum and main brush, all on or all off.
  return irobot_gripper(kCalls, devices, link, hdr);
}

Driver* Roomba_Init(ConfigFile* cf, int section) { return new Roomba(cf, section); }

// The name given here is the one a configuration file selects the driver by.
void roomba_Register(DriverTable* table) { table->AddDriver("roomba", Roomba_Init); }
