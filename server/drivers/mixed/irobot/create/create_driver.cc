// The Create driver: its worker polls the robot five times a second and
// publishes what it reads; commands go straight to the robot.
#include "create_driver.h"

#include <math.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

namespace {

// Connects the shared iRobot templates to the Create library and turns client messages into robot
// commands. MainSetup opens the link, Main alternates between messages and sensor packets, and
// MainQuit closes and frees the link; ProcessMessage uses that link, so it relies on MainSetup
// having succeeded. The table is filled by position and must keep the field order of
// IRobotLinkCalls.
const IRobotLinkCalls<create_link_t> kCalls = {
    "create",         create_create,   create_destroy,  create_close, create_get_sensors,
    create_play_song, create_set_song, create_set_leds, create_vacuum};

const dravex_bumper_define_t kBumpers[2] = {{{0, 0, 0, 0, 0, 0}, 0.0f, 0.165f},
                                            {{0, 0, 0, 0, 0, 0}, 0.0f, 0.165f}};

}  // namespace

Create::Create(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN) {
  if (!devices.Add(this, cf, section)) {
    // The options stay unread on this path, so serial_port is still null in a driver that failed
    // here.
    SetError(-1);
    return;
  }
  serial_port = cf->ReadString(section, "port", "/dev/ttyS0");
  safe = cf->ReadInt(section, "safe", 1) != 0;
}

Create::~Create() {
  if (link) create_destroy(link);
}

int Create::MainSetup() {
  // Not safe means full control. When opening fails, irobot_setup has already freed the record and
  // link becomes null, which the destructor accepts.
  link = irobot_setup(kCalls, serial_port,
                      [this](create_link_t* l) { return create_open(l, !safe); });
  return link ? 0 : -1;
}

void Create::MainQuit() { irobot_quit(kCalls, link); }

void Create::Main() {
  // The stall flag published for the Create is a constant 0.
  irobot_main(this, kCalls, devices, link, []() -> uint8_t { return 0; });
}

int Create::Opaque(dravex_msghdr_t* hdr, void* data) {
  (void)hdr;
  IRobotOpaque c = irobot_parse_opaque((dravex_opaque_data_t*)data);
  int r = irobot_opaque(kCalls, link, c, false);
  // 0 and -1 are final; 1 leaves the command to this driver. Bytes {3, 2}, for example, get past
  // here as kDemo with demo 2.
  if (r <= 0) return r;
  if (c.kind == IRobotOpaque::kDemo && create_run_demo(link, c.demo) < 0) {
    DRAVEX_ERROR("error   : failed to run create demo\n");
    return -1;
  }
  return 0;  // anything else: nothing for the robot
}

int Create::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL,
                            devices.position)) {
    if (!irobot_command_with_body(hdr, devices.position, DRAVEX_POSITION2D_CMD_VEL, data,
                                  sizeof(dravex_position2d_cmd_vel_t)))
      return -1;
    dravex_position2d_cmd_vel_t* cmd = (dravex_position2d_cmd_vel_t*)data;
    // irobot_drive_bytes would refuse these values too, but here the message itself is rejected
    // with -1; a failed write below is only logged and still counts as handled.
    if (!isfinite(cmd->velocity.x) || !isfinite(cmd->velocity.yaw)) {
      DRAVEX_WARN("warning : create: velocity command with a value that is not a number ignored\n");
      return -1;
    }
    DRAVEX_MSG(2, "sending motor commands %f:%f\n", cmd->velocity.x, cmd->velocity.yaw);
    if (create_set_speeds(link, cmd->velocity.x, cmd->velocity.yaw) < 0)
      DRAVEX_ERROR("error   : failed to set speeds to create\n");
    return 0;
  }
  if (irobot_answer_requests(this, devices, resp_queue, hdr, kBumpers) == 0) return 0;
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_OPAQUE_CMD_DATA, devices.opaque)) {
    // The size compared is that of the structure, not of the bytes it points to;
    // irobot_parse_opaque checks those against data_count.
    if (!irobot_command_with_body(hdr, devices.opaque, DRAVEX_OPAQUE_CMD_DATA, data,
                                  sizeof(dravex_opaque_data_t)))
      return -1;
    return Opaque(hdr, data);
  }
  // All three low-side drivers on, or all off.
  return irobot_gripper(kCalls, devices, link, hdr);
}

Driver* Create_Init(ConfigFile* cf, int section) { return new Create(cf, section); }

void create_Register(DriverTable* table) { table->AddDriver("create", Create_Init); }
