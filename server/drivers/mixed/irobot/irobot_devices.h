// What the Roomba and Create drivers serve alike: the six optional devices,
// the data published from a link record every cycle, the geometry answers
// and the layout of the opaque commands.
#ifndef DRAVEX_DRIVERS_IROBOT_DEVICES_H
#define DRAVEX_DRIVERS_IROBOT_DEVICES_H

#include <stdint.h>

#include <memory>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "dravex/error.h"
#include "irobot_link.h"

class ConfigFile;

// Each address is all zero when its device is not provided: publishing to
// it reaches nobody.
struct IRobotDevices {
  dravex_devaddr_t position{}, power{}, bumper{}, ir{}, opaque{}, gripper{};
  // Reads the unlabelled "provides" entries in the order above and adds
  // them; false at the first that cannot be added (later ones unread).
  bool Add(Driver* d, ConfigFile* cf, int section);
};

// The sensor values of one packet, as both link records hold them.
struct IRobotReadings {
  double x, y, yaw;
  double voltage, current, charge, capacity;
  uint8_t charging_state;
  uint8_t bumper_left, bumper_right;
  float ir[11];
  uint8_t overcurrent_vacuum, dirt_left, dirt_right;
  uint8_t buttons[5];  // max, clean, spot, power, remote opcode
};

template <class Link>
IRobotReadings irobot_readings(const Link* l) {
  IRobotReadings r;
  r.x = l->odom_x;
  r.y = l->odom_y;
  r.yaw = l->odom_yaw;
  r.voltage = l->voltage;
  r.current = l->current;
  r.charge = l->charge;
  r.capacity = l->capacity;
  r.charging_state = l->charging_state;
  r.bumper_left = (uint8_t)l->bumper_left;
  r.bumper_right = (uint8_t)l->bumper_right;
  const uint8_t ir[11] = {l->wall, l->cliff_left, l->cliff_frontleft, l->cliff_frontright,
                          l->cliff_right, l->virtual_wall, l->dirt_right, l->dirt_left,
                          l->wheeldrop_caster, l->wheeldrop_left, l->wheeldrop_right};
  for (int i = 0; i < 11; ++i) r.ir[i] = ir[i];
  r.overcurrent_vacuum = l->overcurrent_vacuum;
  r.dirt_left = l->dirt_left;
  r.dirt_right = l->dirt_right;
  const uint8_t b[5] = {l->button_max, l->button_clean, l->button_spot, l->button_power,
                        l->remote_opcode};
  for (int i = 0; i < 5; ++i) r.buttons[i] = b[i];
  return r;
}

// Publishes position2d, power, bumper, ir, gripper and opaque data, in this
// order, stamped now.
void irobot_publish(Driver* d, const IRobotDevices& dev, const IRobotReadings& r,
                    uint8_t stall);

// Answers the geometry and motor power requests of the devices (the motor
// power request is acknowledged, nothing is sent to the robot): 0 when
// hdr was one of them, -1 otherwise.
int irobot_answer_requests(Driver* d, const IRobotDevices& dev, QueuePointer& q,
                           dravex_msghdr_t* hdr, const dravex_bumper_define_t bumpers[2]);

// True when hdr is a command (type 2) of dev's subtype with a body of
// exactly `size` bytes.
bool irobot_command_with_body(dravex_msghdr_t* hdr, dravex_devaddr_t dev,
                              uint8_t subtype, const void* data, size_t size);

// The calls of one robot's library that the drivers' worker makes, and the
// robot's name for their messages.
template <class Link>
struct IRobotLinkCalls {
  const char* robot;  // "roomba", "create"
  Link* (*create)(const char* port);
  void (*destroy)(Link*);
  int (*close)(Link*);
  int (*get_sensors)(Link*, int timeout_ms);
  int (*play_song)(Link*, uint8_t song);
  int (*set_song)(Link*, uint8_t song, uint8_t len, const uint8_t* notes,
                  const uint8_t* note_lengths);
  int (*set_leds)(Link*, uint8_t dirt_detect, uint8_t max, uint8_t clean, uint8_t spot,
                  uint8_t status, uint8_t power_color, uint8_t power_intensity);
  int (*vacuum)(Link*, uint8_t bits);
};

// The wait for each sensor byte: a silent robot ends the worker instead of
// holding it.
#define IROBOT_POLL_TIMEOUT_MS 1000
// The pause of each cycle: about five cycles a second.
#define IROBOT_CYCLE_PAUSE 0.2

// A new link opened by open(link); NULL, reported, when it would not open.
// The record is freed on every way out but success, a stop included.
template <class Link, class Open>
Link* irobot_setup(const IRobotLinkCalls<Link>& calls, const char* port, Open open) {
  std::unique_ptr<Link, void (*)(Link*)> l(calls.create(port), calls.destroy);
  if (open(l.get()) < 0) {
    DRAVEX_ERROR("error   : failed to connect to %s\n", calls.robot);
    return nullptr;
  }
  return l.release();
}

// Stops and closes the link, frees it.
template <class Link>
void irobot_quit(const IRobotLinkCalls<Link>& calls, Link*& link) {
  if (calls.close(link) != 0) DRAVEX_ERROR("error   : failed to close %s connection\n", calls.robot);
  calls.destroy(link);
  link = nullptr;
}

// The worker's cycle: messages, a sensor packet, then after_poll (which
// gives the stall flag), the data, a pause. A failed poll closes the link
// and ends the loop.
template <class Link, class AfterPoll>
void irobot_main(Driver* d, const IRobotLinkCalls<Link>& calls, const IRobotDevices& devices,
                 Link* link, AfterPoll after_poll) {
  for (;;) {
    d->ProcessMessages();
    if (calls.get_sensors(link, IROBOT_POLL_TIMEOUT_MS) < 0) {
      DRAVEX_ERROR("error   : failed to get sensor data from %s\n", calls.robot);
      calls.close(link);
      return;
    }
    uint8_t stall = after_poll();
    irobot_publish(d, devices, irobot_readings(link), stall);
    irobot_pause(IROBOT_CYCLE_PAUSE);
  }
}

// One opaque command, byte 0 selecting. Commands shorter than their layout
// are kShort and carry nothing to do.
struct IRobotOpaque {
  enum Kind { kPlay, kSong, kLeds, kDemo, kOther, kShort } kind = kOther;
  uint8_t song = 0;
  uint8_t length = 0;
  uint8_t notes[255]{};
  uint8_t note_lengths[255]{};
  // dirt detect, max, clean, spot (each 0 or 1), status (at most 3), power
  // colour, power intensity.
  uint8_t leds[7]{};
  uint8_t demo = 0;
};
IRobotOpaque irobot_parse_opaque(const dravex_opaque_data_t* data);

// Carries out the songs and LEDs of an opaque command (announce_leds
// prints "Setting the LEDS" first): 0 done, -1 refused (too short, or the
// LEDs could not be set), 1 for the kinds left to the driver.
template <class Link>
int irobot_opaque(const IRobotLinkCalls<Link>& calls, Link* link, const IRobotOpaque& c,
                  bool announce_leds) {
  switch (c.kind) {
    case IRobotOpaque::kShort:
      DRAVEX_WARN("warning : %s: opaque command shorter than its layout ignored\n", calls.robot);
      return -1;
    case IRobotOpaque::kPlay:
      calls.play_song(link, c.song);
      return 0;
    case IRobotOpaque::kSong:
      calls.set_song(link, c.song, c.length, c.notes, c.note_lengths);
      return 0;
    case IRobotOpaque::kLeds:
      if (announce_leds) puts("Setting the LEDS");
      if (calls.set_leds(link, c.leds[0], c.leds[1], c.leds[2], c.leds[3], c.leds[4], c.leds[5],
                         c.leds[6]) < 0) {
        DRAVEX_ERROR("error   : failed to set %s leds\n", calls.robot);
        return -1;
      }
      return 0;
    default:
      return 1;
  }
}

// The gripper's open and close commands switch the cleaning motors (or
// low-side drivers) all on or all off: 0 when hdr was one, -1 otherwise.
template <class Link>
int irobot_gripper(const IRobotLinkCalls<Link>& calls, const IRobotDevices& dev, Link* link,
                   dravex_msghdr_t* hdr) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_GRIPPER_CMD_OPEN, dev.gripper)) {
    calls.vacuum(link, 7);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_GRIPPER_CMD_CLOSE, dev.gripper)) {
    calls.vacuum(link, 0);
    return 0;
  }
  return -1;
}

#endif
