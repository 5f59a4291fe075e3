// The Roomba's Serial Command Interface over a serial line.
#include "roomba_comms.h"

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

// Passed with each sensor request to irobot_get_sensors, so that a failure in the shared polling
// code is printed under the Roomba's own function name.
const irobot_poll_texts kPollTexts = {
    "roomba_get_sensors():write():", "roomba_get_sensors():poll():",
    "roomba_get_sensors: poll timeout", "roomba_get_sensors():read()",
    "roomba_get_sensors: end of stream"};

int Send(roomba_link_t* r, const uint8_t* bytes, size_t len, const char* what) {
  return irobot_send(r->fd, bytes, len, what);
}

const irobot_open_texts kOpenTexts = {
    "roomba connection already open!", "Opening connection to Roomba on %s...",
    "roomba_open():open():",           "roomba_open():tcflush():",
    "roomba_open():failed to get data", "roomba_open():fcntl():",
    "roomba_open():fcntl()"};

}  // namespace

// The record is value-initialised, so all fields start at zero. A null port becomes an empty name,
// and a name longer than the field is cut to fit.
roomba_link_t* roomba_create(const char* port) {
  roomba_link_t* r = new (std::nothrow) roomba_link_t();
  assert(r);
  snprintf(r->port_name, sizeof r->port_name, "%s", port ? port : "");
  // Zero is a valid descriptor, so a closed record is marked with -1 instead.
  r->fd = -1;
  r->mode = 0;
  return r;
}

void roomba_destroy(roomba_link_t* r) { delete r; }

// Two callbacks adapt the shared opening to the Roomba: one sends the mode bytes, the other waits
// up to 1000 ms per poll for a packet. roomba500 only picks the line speed, 115200 instead of
// 57600.
int roomba_open(roomba_link_t* r, uint8_t fullcontrol, int roomba500) {
  // The first packet, read while the line is still non-blocking, starts
  // the odometry.
  return irobot_open(
      r, roomba500 ? B115200 : B57600, kOpenTexts,
      [fullcontrol](roomba_link_t* l) { return roomba_init(l, fullcontrol); },
      [](roomba_link_t* l) { return roomba_get_sensors(l, 1000); });
}

// Each mode byte goes out on its own after a pause, and mode advances only once its write has
// succeeded. A failure therefore leaves mode at the last step sent: 1 after 128, 2 after 130, 3
// after 132.
int roomba_init(roomba_link_t* r, uint8_t fullcontrol) {
  static const uint8_t start = 128, control = 130, full = 132;
  irobot_pause(IROBOT_PAUSE);
  if (Send(r, &start, 1, "roomba_init():write():") < 0) return -1;
  r->mode = 1;
  irobot_pause(IROBOT_PAUSE);
  if (Send(r, &control, 1, "roomba_init():write():") < 0) return -1;
  r->mode = 2;
  // This pause also runs without full control, so it separates the control byte from whatever the
  // caller sends next.
  irobot_pause(IROBOT_PAUSE);
  if (fullcontrol) {
    if (Send(r, &full, 1, "roomba_init():write():") < 0) return -1;
    r->mode = 3;
  }
  return 0;
}

// The callback gives the shared close a zero-speed command, which goes out while the port is still
// open.
int roomba_close(roomba_link_t* r) {
  return irobot_close(r, [](roomba_link_t* l) { return roomba_set_speeds(l, 0, 0); });
}

// Values that are not finite are refused by irobot_drive_bytes before anything is written.
int roomba_set_speeds(roomba_link_t* r, double tv, double rv) {
  uint8_t cmd[5];
  if (irobot_drive_bytes(tv, rv, cmd) < 0) return -1;
  return Send(r, cmd, sizeof cmd, "roomba_set_speeds():write():");
}

int roomba_get_sensors(roomba_link_t* r, int timeout) {
  uint8_t buf[IROBOT_PACKET_LENGTH];
  // The record is touched only after a whole packet has arrived, so a timeout or read error leaves
  // the odometry as it was.
  if (irobot_get_sensors(r->fd, buf, sizeof buf, timeout, 1, kPollTexts) < 0) return -1;
  roomba_parse_sensor_packet(r, buf, sizeof buf);
  return 0;
}

// Needs no open port. The size is checked before any byte is decoded, so a refused packet changes
// no field.
int roomba_parse_sensor_packet(roomba_link_t* r, const uint8_t* buf, int buflen) {
  if (buflen != IROBOT_PACKET_LENGTH) {
    puts("roomba_parse_sensor_packet():packet is wrong size");
    return -1;
  }
  irobot_decode_common(r, buf);
  r->dirt_left = buf[8];
  r->dirt_right = buf[9];
  // Both values are signed 16-bit millimetres and count as increments: 100 gives 0.1 m, and an
  // angle of 129 gives 2 * 0.129 / 0.258 = 1 rad.
  double dist = irobot_int16(buf + 12) / 1000.0;
  // The angle is the difference of the wheels' travel, in mm.
  double dtheta = 2.0 * (irobot_int16(buf + 14) / 1000.0) / IROBOT_AXLE_LENGTH;
  irobot_integrate(r, dist, dtheta);
  return 0;
}

void roomba_print(roomba_link_t* r) { irobot_print(r); }

int roomba_clean(roomba_link_t* r) {
  static const uint8_t cmd = 135;
  return Send(r, &cmd, 1, "roomba_clean():write():");
}

int roomba_forcedock(roomba_link_t* r) {
  static const uint8_t cmd = 143;
  return Send(r, &cmd, 1, "roomba_seek_home():write():");
}

int roomba_set_song(roomba_link_t* r, uint8_t song, uint8_t len, const uint8_t* notes,
                    const uint8_t* note_lengths) {
  return irobot_set_song(r->fd, song, len, notes, note_lengths, "roomba_set_song():write():");
}

int roomba_play_song(roomba_link_t* r, uint8_t song) {
  const uint8_t cmd[2] = {141, song};
  return Send(r, cmd, sizeof cmd, "roomba_set_song():write():");
}

// state goes out unchanged; the driver uses 7 for all three cleaning motors and 0 for none.
int roomba_vacuum(roomba_link_t* r, uint8_t state) {
  const uint8_t cmd[2] = {138, state};
  return Send(r, cmd, sizeof cmd, "roomba_vacuum():write():");
}

int roomba_set_leds(roomba_link_t* r, uint8_t dirt_detect, uint8_t max, uint8_t clean,
                    uint8_t spot, uint8_t status, uint8_t power_color,
                    uint8_t power_intensity) {
  return irobot_set_leds(r->fd, dirt_detect, max, clean, spot, status, power_color,
                         power_intensity, "roomba_set_leds():write():");
}
