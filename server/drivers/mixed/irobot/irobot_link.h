// What the Roomba and Create serial libraries share: the drive arithmetic,
// the bounded sensor read, the decoding of the sensor fields both robots
// send alike, the odometry step and the printout of a link record. Each
// library keeps its own record type and passes its own texts.
#ifndef DRAVEX_DRIVERS_IROBOT_LINK_H
#define DRAVEX_DRIVERS_IROBOT_LINK_H

#include <fcntl.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <termios.h>

#include "serialline.h"

#define IROBOT_AXLE_LENGTH 0.258
#define IROBOT_MAX_SPEED 500
#define IROBOT_MAX_RADIUS 2000
#define IROBOT_STRAIGHT_RADIUS 0x8000
#define IROBOT_PACKET_LENGTH 26
#define IROBOT_PAUSE 0.02

#define IROBOT_PORT_NAME_LEN 4096

// The fields of a link record, in order; both libraries' records hold
// exactly these, each in a type of its own.
#define IROBOT_LINK_FIELDS                                                   \
  char port_name[IROBOT_PORT_NAME_LEN];                                      \
  int fd;        /* -1 while closed */                                       \
  uint8_t mode;  /* 0 off, 1 passive, 2 safe, 3 full */                      \
  double odom_x, odom_y, odom_yaw;                                           \
  uint32_t bumper_left, bumper_right;                                        \
  uint8_t wheeldrop_caster, wheeldrop_left, wheeldrop_right;                 \
  uint8_t wall;                                                              \
  uint8_t cliff_left, cliff_frontleft, cliff_frontright, cliff_right;        \
  uint8_t virtual_wall;                                                      \
  uint8_t overcurrent_driveleft, overcurrent_driveright,                     \
      overcurrent_mainbrush, overcurrent_sidebrush, overcurrent_vacuum;      \
  uint8_t dirt_right, dirt_left;                                             \
  uint8_t remote_opcode;                                                     \
  uint8_t button_power, button_spot, button_clean, button_max;               \
  uint8_t charging_state;                                                    \
  double voltage;     /* V */                                                \
  double current;     /* A, signed */                                        \
  double temperature; /* degrees C */                                        \
  double charge;      /* Ah */                                               \
  double capacity;    /* Ah */                                               \
  /* The port itself; fd mirrors its descriptor. Closing puts back the       \
     settings the port had. */                                               \
  SerialLine line;

// The texts a library prints when its sensor poll fails.
struct irobot_poll_texts {
  const char* write;    // perror of the request
  const char* poll;     // perror of the wait
  const char* timeout;  // no byte within the time-out
  const char* read;     // perror of the read
  const char* end;      // the line ended
};

// The five bytes of the drive command for tv (m/s) and rv (rad/s); -1 and
// nothing written when either is not a finite number.
int irobot_drive_bytes(double tv, double rv, uint8_t out[5]);

// Requests sensor packet group 0 and reads len bytes into buf. Each wait
// for input lasts at most timeout_ms (-1: no limit), and the read fails
// once attempts waits in a row brought nothing. Waits are stopping points
// of a driver's worker.
int irobot_get_sensors(int fd, uint8_t* buf, size_t len, int timeout_ms,
                       int attempts, const irobot_poll_texts& texts);

// Writes every byte; -1 with errno set when the line refuses them.
int irobot_write(int fd, const uint8_t* bytes, size_t len);

// Commands both robots take alike, each failure reported with the text
// its library passes.
int irobot_send(int fd, const uint8_t* bytes, size_t len, const char* failure);
int irobot_set_song(int fd, uint8_t song, uint8_t len, const uint8_t* notes,
                    const uint8_t* note_lengths, const char* failure);
// The LED bits are packed unmasked, as the caller gives them.
int irobot_set_leds(int fd, uint8_t dirt_detect, uint8_t max, uint8_t clean,
                    uint8_t spot, uint8_t status, uint8_t power_color,
                    uint8_t power_intensity, const char* failure);

// Waits seconds; a stopping point of a driver's worker.
void irobot_pause(double seconds);

static inline int16_t irobot_int16(const uint8_t* b) {
  return (int16_t)(uint16_t)((b[0] << 8) | b[1]);
}
static inline uint16_t irobot_uint16(const uint8_t* b) {
  return (uint16_t)((b[0] << 8) | b[1]);
}

// The fields both robots send in the same bytes: everything but the dirt
// detectors (bytes 8 and 9) and the odometry (12 to 15).
template <class Link>
void irobot_decode_common(Link* l, const uint8_t* buf) {
  l->bumper_right = (buf[0] >> 0) & 1;
  l->bumper_left = (buf[0] >> 1) & 1;
  l->wheeldrop_right = (buf[0] >> 2) & 1;
  l->wheeldrop_left = (buf[0] >> 3) & 1;
  l->wheeldrop_caster = (buf[0] >> 4) & 1;
  l->wall = buf[1] & 1;
  l->cliff_left = buf[2] & 1;
  l->cliff_frontleft = buf[3] & 1;
  l->cliff_frontright = buf[4] & 1;
  l->cliff_right = buf[5] & 1;
  l->virtual_wall = buf[6] & 1;
  l->overcurrent_sidebrush = (buf[7] >> 0) & 1;
  l->overcurrent_vacuum = (buf[7] >> 1) & 1;
  l->overcurrent_mainbrush = (buf[7] >> 2) & 1;
  l->overcurrent_driveright = (buf[7] >> 3) & 1;
  l->overcurrent_driveleft = (buf[7] >> 4) & 1;
  l->remote_opcode = buf[10];
  l->button_max = (buf[11] >> 0) & 1;
  l->button_clean = (buf[11] >> 1) & 1;
  l->button_spot = (buf[11] >> 2) & 1;
  l->button_power = (buf[11] >> 3) & 1;
  l->charging_state = buf[16];
  l->voltage = irobot_uint16(buf + 17) / 1000.0;
  l->current = irobot_int16(buf + 19) / 1000.0;
  l->temperature = (int8_t)buf[21];
  l->charge = irobot_uint16(buf + 22) / 1000.0;
  l->capacity = irobot_uint16(buf + 24) / 1000.0;
}

// The heading first, kept in [-pi, pi], then the position along it.
template <class Link>
void irobot_integrate(Link* l, double dist, double dtheta) {
  l->odom_yaw = atan2(sin(l->odom_yaw + dtheta), cos(l->odom_yaw + dtheta));
  l->odom_x += dist * cos(l->odom_yaw);
  l->odom_y += dist * sin(l->odom_yaw);
}

// What a library prints while it opens its link.
struct irobot_open_texts {
  const char* already_open;
  const char* opening;  // format, with the port name
  const char* open;     // perror texts of the steps
  const char* tcflush;
  const char* no_data;
  const char* fcntl_get;
  const char* fcntl_set;
};

// Opens a link: the port raw at speed, input flushed, the mode bytes of
// init, a first sensor packet (poll), then the line made blocking. Every
// failure after the port opened closes it again.
template <class Link, class Init, class Poll>
int irobot_open(Link* l, speed_t speed, const irobot_open_texts& t, Init init, Poll poll) {
  if (l->fd >= 0) {
    puts(t.already_open);
    return -1;
  }
  printf(t.opening, l->port_name);
  fflush(stdout);
  SerialSettings s;
  s.speed = speed;
  if (l->line.Open(l->port_name, s) != 0) {
    perror(t.open);
    return -1;
  }
  l->fd = l->line.fd();
  int flags = -1;
  if (tcflush(l->fd, TCIFLUSH) < 0) {
    perror(t.tcflush);
  } else if (init(l) < 0) {
    puts("failed to initialize connection");
  } else if (poll(l) < 0) {
    puts(t.no_data);
  } else if ((flags = fcntl(l->fd, F_GETFL)) < 0) {
    perror(t.fcntl_get);
  } else if (fcntl(l->fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    perror(t.fcntl_set);
  } else {
    puts("Done.");
    return 0;
  }
  l->line.Close();
  l->fd = -1;
  return -1;
}

// Stops the wheels, waits, closes the port; -1 when it was not open.
template <class Link, class Stop>
int irobot_close(Link* l, Stop stop) {
  if (l->fd < 0) return -1;
  stop(l);
  irobot_pause(IROBOT_PAUSE);
  l->line.Close();
  l->fd = -1;
  return 0;
}

template <class Link>
void irobot_print(const Link* l) {
  printf("mode: %d\n", l->mode);
  printf("position: %.3lf %.3lf %.3lf\n", l->odom_x, l->odom_y, l->odom_yaw);
  printf("bumpers: l:%d r:%d\n", (int)l->bumper_left, (int)l->bumper_right);
  printf("wall: %d virtual wall: %d\n", l->wall, l->virtual_wall);
  printf("wheeldrops: c:%d l:%d r:%d\n", l->wheeldrop_caster, l->wheeldrop_left,
         l->wheeldrop_right);
  printf("cliff: l:%d fl:%d fr:%d r:%d\n", l->cliff_left, l->cliff_frontleft,
         l->cliff_frontright, l->cliff_right);
  printf("overcurrent: dl:%d dr:%d mb:%d sb:%d v:%d\n", l->overcurrent_driveleft,
         l->overcurrent_driveright, l->overcurrent_mainbrush, l->overcurrent_sidebrush,
         l->overcurrent_vacuum);
  printf("dirt: l:%d r:%d\n", l->dirt_left, l->dirt_right);
  printf("remote opcode: %d\n", l->remote_opcode);
  printf("buttons: p:%d s:%d c:%d m:%d\n", l->button_power, l->button_spot,
         l->button_clean, l->button_max);
  printf("charging state: %d\n", l->charging_state);
  printf("battery: voltage:%.3lf current:%.3lf temp:%.3lf charge:%.3lf capacity:%.3f\n",
         l->voltage, l->current, l->temperature, l->charge, l->capacity);
}

#endif
