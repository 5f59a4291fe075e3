// What the rflex driver hands the controller link: its configuration record
// (a global the driver fills before it opens the link) and its joystick
// counter. The driver itself is not part of this tree; these hold the
// fields the link reads, in the driver's order.
#ifndef DRAVEX_DRIVERS_RFLEX_CONFIGS_H
#define DRAVEX_DRIVERS_RFLEX_CONFIGS_H

#include <stdint.h>

struct rflex_config_t {
  double odo_distance_conversion;  // counts per unit of distance
  double odo_angle_conversion;     // counts per radian
  double trans_acceleration;       // distance units, for joystick driving
  int home_bearing_address;        // digital-I/O address of the home switch
  bool home_bearing_pending;
  bool use_joystick;
  double joy_trans_scale;
  double joy_rot_scale;
  int sonar_count;
  int sonar_report_max;
  int sonar_echo_depth;
  int sonar_bank_count;
  int sonar_bank_stride;
  int* sonars_in_bank;  // sonar_bank_count entries
  int sonar_timing[3];
  int sonar_max_range;
  uint16_t bumper_count;
  int bumper_address;
  int bumper_style;  // 1: one address per bumper; else eight per address
  int ir_count;
  int ir_base_bank;
  int ir_bank_count;
  int* ir_in_bank;  // ir_bank_count entries
};

extern rflex_config_t rflex_configs;

class RFLEX {
 public:
  // Set to 5 whenever the joystick sends a motion command.
  static int joy_control;
};

#endif
