// The devices of the iRobot drivers: data out of a link record, the
// geometry answers and the opaque command layouts.
#include "irobot_devices.h"

#include <math.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/error.h"

// Translates between the iRobot link data and the driver's device messages. Add stores the
// configured addresses, clearing each before its lookup so that a device left out has a zero
// address; irobot_publish and irobot_answer_requests then send and match by those addresses.
// irobot_publish builds six messages from one set of readings, while irobot_parse_opaque works the
// other way, turning client bytes into a length-checked IRobotOpaque whose kind tells the driver
// what to do.
bool IRobotDevices::Add(Driver* d, ConfigFile* cf, int section) {
  static const int kInterfaces[6] = {DRAVEX_POSITION2D_CODE, DRAVEX_POWER_CODE,
                                     DRAVEX_BUMPER_CODE,     DRAVEX_IR_CODE,
                                     DRAVEX_OPAQUE_CODE,     DRAVEX_GRIPPER_CODE};
  dravex_devaddr_t* addrs[6] = {&position, &power, &bumper, &ir, &opaque, &gripper};
  for (int i = 0; i < 6; ++i) {
    memset(addrs[i], 0, sizeof *addrs[i]);
    dravex_devaddr_t a;
    if (cf->ReadDeviceAddr(&a, section, "provides", kInterfaces[i], -1, NULL) != 0) continue;
    if (d->AddInterface(a) != 0) return false;
    *addrs[i] = a;
  }
  return true;
}

// bumpers, ranges and buttons are local arrays: the pointers the messages carry to them are good
// only until this call returns.
void irobot_publish(Driver* d, const IRobotDevices& dev, const IRobotReadings& r,
                    uint8_t stall) {
  dravex_position2d_data_t pos{};
  pos.position.x = r.x;
  pos.position.y = r.y;
  pos.position.yaw = r.yaw;
  pos.stall = stall;
  d->Publish(dev.position, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, &pos,
             sizeof pos);

  dravex_power_data_t power{};
  power.valid = DRAVEX_POWER_MASK_VOLTS | DRAVEX_POWER_MASK_WATTS | DRAVEX_POWER_MASK_JOULES |
                DRAVEX_POWER_MASK_PERCENT | DRAVEX_POWER_MASK_CHARGING;
  power.volts = (float)r.voltage;
  // Keeps the sign of the current: 16 V at -0.5 A gives -8 W.
  power.watts = (float)(r.voltage * r.current);
  power.joules = (float)r.charge;  // the ampere-hours, as the robot gives them
  // Guards the division: 2 Ah of 2.5 Ah gives 80. Without a capacity the valid bit is cleared, so
  // the 0 cannot pass for an empty battery.
  if (r.capacity > 0) {
    power.percent = (float)(100.0 * r.charge / r.capacity);
  } else {
    // No capacity known: no percentage either.
    power.percent = 0;
    power.valid &= ~DRAVEX_POWER_MASK_PERCENT;
  }
  power.charging = r.charging_state != 0;
  d->Publish(dev.power, DRAVEX_MSGTYPE_DATA, DRAVEX_POWER_DATA_STATE, &power, sizeof power);

  uint8_t bumpers[2] = {r.bumper_left, r.bumper_right};
  dravex_bumper_data_t bumper{2, bumpers};
  d->Publish(dev.bumper, DRAVEX_MSGTYPE_DATA, DRAVEX_BUMPER_DATA_STATE, &bumper,
             sizeof bumper);

  float ranges[11];
  // These are sensor states rather than distances, in the order set by irobot_readings: wall, four
  // cliffs, virtual wall, dirt right and left, three wheel drops.
  memcpy(ranges, r.ir, sizeof ranges);
  dravex_ir_data_t ir{0, NULL, 11, ranges};
  d->Publish(dev.ir, DRAVEX_MSGTYPE_DATA, DRAVEX_IR_DATA_RANGES, &ir, sizeof ir);

  dravex_gripper_data_t gripper{};
  gripper.state = r.overcurrent_vacuum;
  gripper.beams = (uint32_t)r.dirt_right + r.dirt_left;
  gripper.stored = 0;
  d->Publish(dev.gripper, DRAVEX_MSGTYPE_DATA, DRAVEX_GRIPPER_DATA_STATE, &gripper,
             sizeof gripper);

  uint8_t buttons[5];
  memcpy(buttons, r.buttons, sizeof buttons);
  dravex_opaque_data_t opaque{5, buttons};
  d->Publish(dev.opaque, DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE, &opaque,
             sizeof opaque);
}

int irobot_answer_requests(Driver* d, const IRobotDevices& dev, QueuePointer& q,
                           dravex_msghdr_t* hdr, const dravex_bumper_define_t bumpers[2]) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_MOTOR_POWER,
                            dev.position)) {
    d->Publish(dev.position, q, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_MOTOR_POWER);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_GET_GEOM,
                            dev.position)) {
    dravex_position2d_geom_t geom{};
    geom.size.width = 0.33;
    geom.size.length = 0.33;
    d->Publish(dev.position, q, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_GET_GEOM,
               &geom, sizeof geom);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_BUMPER_REQ_GET_GEOM, dev.bumper)) {
    dravex_bumper_define_t defs[2] = {bumpers[0], bumpers[1]};
    dravex_bumper_geom_t geom{2, defs};
    d->Publish(dev.bumper, q, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_BUMPER_REQ_GET_GEOM, &geom,
               sizeof geom);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_IR_REQ_POSE, dev.ir)) {
    // One zero pose for each of the eleven ranges that irobot_publish sends.
    dravex_pose3d_t poses[11] = {};
    dravex_ir_pose_t pose{11, poses};
    d->Publish(dev.ir, q, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_IR_REQ_POSE, &pose, sizeof pose);
    return 0;
  }
  return -1;
}

bool irobot_command_with_body(dravex_msghdr_t* hdr, dravex_devaddr_t dev, uint8_t subtype,
                              const void* data, size_t size) {
  // Callers cast data to a structure of this size afterwards, so a null or shorter body must stop
  // here.
  return Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, subtype, dev) && data &&
         hdr->size == size;
}

IRobotOpaque irobot_parse_opaque(const dravex_opaque_data_t* o) {
  IRobotOpaque c;
  const uint8_t* b = o->data;
  // A null pointer counts as no bytes, whatever data_count says.
  uint32_t n = o->data ? o->data_count : 0;
  if (n == 0) {
    c.kind = IRobotOpaque::kShort;
    return c;
  }
  switch (b[0]) {
    case 0:
    case 3:
      // Each break leads to kShort at the end, before any other field has been filled.
      if (n < 2) break;
      c.kind = b[0] == 0 ? IRobotOpaque::kPlay : IRobotOpaque::kDemo;
      c.song = c.demo = b[1];
      return c;
    case 1:
      // The first test makes b[2] readable; the second asks for two bytes per note, so a length of
      // 2 needs 3 + 4 = 7 bytes. Surplus bytes are ignored.
      if (n < 3 || n < 3 + 2 * (uint32_t)b[2]) break;
      c.kind = IRobotOpaque::kSong;
      c.song = b[1];
      c.length = b[2];
      for (int i = 0; i < c.length; ++i) {
        c.notes[i] = b[3 + 2 * i];
        c.note_lengths[i] = b[4 + 2 * i];
      }
      return c;
    case 2:
      if (n < 8) break;
      c.kind = IRobotOpaque::kLeds;
      // irobot_set_leds packs the bits unmasked, so each flag is reduced to 0 or 1 here and the
      // status is capped at 3, the most two bits hold: 5 becomes 3.
      for (int i = 0; i < 4; ++i) c.leds[i] = b[1 + i] ? 1 : 0;
      c.leds[4] = b[5] > 3 ? 3 : b[5];
      c.leds[5] = b[6];
      c.leds[6] = b[7];
      return c;
    default:
      // An unknown selector is no error at this point: irobot_opaque answers 1 for it and the
      // driver decides.
      c.kind = IRobotOpaque::kOther;
      return c;
  }
  c.kind = IRobotOpaque::kShort;
  return c;
}
