// The motor status packet of an Erratic base, decoded into the erratic
// driver's position and power values. The integrated x and y positions are
// kept across packets by unwrapping the base's 12-bit position counters.
#ifndef ERRATIC_MOTORPACKET_H
#define ERRATIC_MOTORPACKET_H

#include <cstdint>

#include "dravex/catalogue.h"

// What Fill writes: the odometry, then the battery.
typedef struct dravex_erratic_data {
  dravex_position2d_data_t position;
  dravex_power_data_t power;
} dravex_erratic_data;

class ErraticMotorPacket {
 public:
  // Decodes one packet payload (first byte the status): 0 when it is
  // shorter than 20 bytes (nothing changes) or param_index names no row of
  // RobotParams, 1 otherwise.
  int Parse(unsigned char* buffer, int length);
  // Sets the pose, velocities, stall and the battery's volts and percent.
  void Fill(dravex_erratic_data* data);
  // The shortest signed step from one 12-bit counter value to another.
  int PositionChange(unsigned short from, unsigned short to);
  void Print();

  int param_index = 0;
  unsigned char lwstall = 0, rwstall = 0;
  unsigned char status = 0;
  unsigned char battery = 0;
  uint16_t ptu = 0, timer = 0;
  uint16_t rawxpos = 0, rawypos = 0;
  int16_t angle = 0, lvel = 0, rvel = 0, control = 0;
  // INT_MAX until the first packet has set the reference.
  int xpos = 0, ypos = 0;
  int x_offset = 0, y_offset = 0, angle_offset = 0;
};

#endif
