// The serial link to one iRobot Create on its Open Interface:
// opening the port and the command modes, the drive command, the 26-byte
// sensor packet and its odometry, songs, low-side drivers, LEDs and demos.
// Plain functions on a link record; the record belongs to one thread at a
// time (the Create driver's worker). Results are 0 or -1; nothing is
// retried. Failures are printed (perror, standard output).
#ifndef DRAVEX_DRIVERS_CREATE_COMMS_H
#define DRAVEX_DRIVERS_CREATE_COMMS_H

#include <stdint.h>

#include "../irobot_link.h"

// The Create has no dirt detectors: dirt_left and dirt_right stay 0.
struct create_link_t {
  IROBOT_LINK_FIELDS
};

// A zeroed, closed record, odometry at (0, 0, 0); the caller owns it.
create_link_t* create_create(const char* port);
// Frees the record (a port still open is closed with it).
void create_destroy(create_link_t* r);
int create_open(create_link_t* r, uint8_t fullcontrol);
int create_init(create_link_t* r, uint8_t fullcontrol);
int create_close(create_link_t* r);
int create_set_speeds(create_link_t* r, double tv, double rv);
// timeout: the wait per poll in ms, -1 without limit.
int create_get_sensors(create_link_t* r, int timeout);
int create_parse_sensor_packet(create_link_t* r, const uint8_t* buf, int buflen);
void create_print(create_link_t* r);
int create_set_song(create_link_t* r, uint8_t song, uint8_t len, const uint8_t* notes,
                    const uint8_t* note_lengths);
int create_play_song(create_link_t* r, uint8_t song);
int create_vacuum(create_link_t* r, uint8_t state);
int create_set_leds(create_link_t* r, uint8_t dirt_detect, uint8_t max, uint8_t clean,
                    uint8_t spot, uint8_t status, uint8_t power_color,
                    uint8_t power_intensity);

int create_run_demo(create_link_t* r, uint8_t num);

#endif
