// The serial link to one iRobot Roomba on its Serial Command Interface:
// opening the port and the command modes, the drive command, the 26-byte
// sensor packet and its odometry, songs, motors, LEDs, clean and dock.
// Plain functions on a link record; the record belongs to one thread at a
// time (the Roomba driver's worker). Results are 0 or -1; nothing is
// retried. Failures are printed (perror, standard output).
#ifndef DRAVEX_DRIVERS_ROOMBA_COMMS_H
#define DRAVEX_DRIVERS_ROOMBA_COMMS_H

#include <stdint.h>

#include "../irobot_link.h"

struct roomba_link_t {
  IROBOT_LINK_FIELDS
};

// A zeroed, closed record; the caller owns it.
roomba_link_t* roomba_create(const char* port);
// Frees the record (a port still open is closed with it).
void roomba_destroy(roomba_link_t* r);
int roomba_open(roomba_link_t* r, uint8_t fullcontrol, int roomba500);
int roomba_init(roomba_link_t* r, uint8_t fullcontrol);
int roomba_close(roomba_link_t* r);
int roomba_set_speeds(roomba_link_t* r, double tv, double rv);
// timeout: the wait per poll in ms, -1 without limit.
int roomba_get_sensors(roomba_link_t* r, int timeout);
int roomba_parse_sensor_packet(roomba_link_t* r, const uint8_t* buf, int buflen);
void roomba_print(roomba_link_t* r);
int roomba_clean(roomba_link_t* r);
int roomba_forcedock(roomba_link_t* r);
int roomba_set_song(roomba_link_t* r, uint8_t song, uint8_t len, const uint8_t* notes,
                    const uint8_t* note_lengths);
int roomba_play_song(roomba_link_t* r, uint8_t song);
int roomba_vacuum(roomba_link_t* r, uint8_t state);
int roomba_set_leds(roomba_link_t* r, uint8_t dirt_detect, uint8_t max, uint8_t clean,
                    uint8_t spot, uint8_t status, uint8_t power_color,
                    uint8_t power_intensity);

#endif
