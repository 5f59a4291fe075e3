// The Create's Open Interface over a serial line.
#include "create_comms.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <new>

#include "irobot_link.h"

namespace {

// Turns calls into command bytes for the Create, and its 26-byte sensor packets into fields of the
// link record. create_open sets the mode through create_init and reads a first packet; afterwards
// create_get_sensors fetches a packet per call, and create_parse_sensor_packet decodes it and
// advances the odometry. The commands share the record's descriptor, so they need a successful
// create_open first and must come before create_close.
const irobot_poll_texts kPollTexts = {
    "create_get_sensors():write():", "create_get_sensors():poll():",
    "create_get_sensors: poll timeout", "create_get_sensors():read()",
    "create_get_sensors: end of stream"};

int Send(create_link_t* c, const uint8_t* bytes, size_t len, const char* what) {
  return irobot_send(c->fd, bytes, len, what);
}

const irobot_open_texts kOpenTexts = {
    "create connection already open!", "Opening connection to Create on %s...",
    "create_open():open():",           "create_open():tcflush():",
    "create_open():failed to get data", "create_open():fcntl():",
    "create_open():fcntl()"};

}  // namespace

create_link_t* create_create(const char* port) {
  create_link_t* c = new (std::nothrow) create_link_t();
  assert(c);
  snprintf(c->port_name, sizeof c->port_name, "%s", port ? port : "");
  // 0 is a valid descriptor, so a record left zeroed would count as open: irobot_open would refuse
  // it and irobot_close would act on it.
  c->fd = -1;
  c->mode = 0;
  c->odom_x = c->odom_y = c->odom_yaw = 0;
  return c;
}

void create_destroy(create_link_t* c) { delete c; }

int create_open(create_link_t* c, uint8_t fullcontrol) {
  return irobot_open(
      c, B57600, kOpenTexts,
      [fullcontrol](create_link_t* l) { return create_init(l, fullcontrol); },
      [](create_link_t* l) {
        // The robot may take its time to answer first: ten polls of a
        // second, each a point where a stopping driver leaves.
        uint8_t buf[IROBOT_PACKET_LENGTH];
        // The ten are silent waits in a row: any byte received starts the count again, so this
        // fails after about ten seconds without input.
        if (irobot_get_sensors(l->fd, buf, sizeof buf, 1000, 10, kPollTexts) < 0) return -1;
        create_parse_sensor_packet(l, buf, sizeof buf);
        // The motion of the first packet happened before this link.
        l->odom_x = l->odom_y = l->odom_yaw = 0;
        return 0;
      });
}

// mode follows what was written, not an answer from the robot: if the second write fails, it stays
// 1 although the call returns -1.
int create_init(create_link_t* c, uint8_t fullcontrol) {
  static const uint8_t start = 128, safe = 131, full = 132;
  if (Send(c, &start, 1, "create_init():write():") < 0) return -1;
  c->mode = 1;
  irobot_pause(IROBOT_PAUSE);
  if (fullcontrol) {
    if (Send(c, &full, 1, "create_init():write():") < 0) return -1;
    c->mode = 3;
  } else {
    if (Send(c, &safe, 1, "create_init():write():") < 0) return -1;
    c->mode = 2;
  }
  irobot_pause(0.1);
  return 0;
}

int create_close(create_link_t* c) {
  return irobot_close(c, [](create_link_t* l) { return create_set_speeds(l, 0, 0); });
}

// Straight ahead at 0.2 m/s gives 137, 0, 200, 128, 0: the speed in mm/s, then the straight radius
// 0x8000. For NaN or infinity nothing is sent.
int create_set_speeds(create_link_t* c, double tv, double rv) {
  uint8_t cmd[5];
  if (irobot_drive_bytes(tv, rv, cmd) < 0) return -1;
  return Send(c, cmd, sizeof cmd, "create_set_speeds():write():");
}

int create_get_sensors(create_link_t* c, int timeout) {
  uint8_t buf[IROBOT_PACKET_LENGTH];
  // With one attempt, the first wait without input fails the call. The record's readings stay as
  // they were, since only a whole packet is parsed.
  if (irobot_get_sensors(c->fd, buf, sizeof buf, timeout, 1, kPollTexts) < 0) return -1;
  create_parse_sensor_packet(c, buf, sizeof buf);
  return 0;
}

int create_parse_sensor_packet(create_link_t* c, const uint8_t* buf, int buflen) {
  if (buflen != IROBOT_PACKET_LENGTH) {
    puts("create_parse_sensor_packet():packet is wrong size");
    return -1;
  }
  // Bytes 8 and 9 are the Roomba's dirt detectors: nothing on this robot.
  irobot_decode_common(c, buf);
  double dist = irobot_int16(buf + 12) / 1000.0;
  double dtheta = irobot_int16(buf + 14) * M_PI / 180.0;  // degrees
  // The packet's motion is added to the pose, so each packet must be parsed just once. The turn
  // comes first: 100 mm and 90 degrees from (0, 0, 0) end at about (0, 0.1).
  irobot_integrate(c, dist, dtheta);
  return 0;
}

void create_print(create_link_t* c) { irobot_print(c); }

int create_set_song(create_link_t* c, uint8_t song, uint8_t len, const uint8_t* notes,
                    const uint8_t* note_lengths) {
  return irobot_set_song(c->fd, song, len, notes, note_lengths, "create_set_song():write():");
}

int create_play_song(create_link_t* c, uint8_t song) {
  const uint8_t cmd[2] = {141, song};
  return Send(c, cmd, sizeof cmd, "create_set_song():write():");
}

int create_vacuum(create_link_t* c, uint8_t state) {
  const uint8_t cmd[2] = {138, state};  // the low-side drivers
  return Send(c, cmd, sizeof cmd, "create_vacuum():write():");
}

int create_set_leds(create_link_t* c, uint8_t dirt_detect, uint8_t max, uint8_t clean,
                    uint8_t spot, uint8_t status, uint8_t power_color,
                    uint8_t power_intensity) {
  // The flags are shifted into one byte without masks, so they must be 0 or 1: a max of 2 would
  // set clean's bit (2 << 1 is 4).
  return irobot_set_leds(c->fd, dirt_detect, max, clean, spot, status, power_color,
                         power_intensity, "create_set_leds():write():");
}

int create_run_demo(create_link_t* c, uint8_t num) {
  const uint8_t cmd[2] = {136, num};
  return Send(c, cmd, sizeof cmd, "create_run_demo():write():");
}
