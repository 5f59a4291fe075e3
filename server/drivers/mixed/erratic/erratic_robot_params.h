// The erratic driver's table of robot models, as far as the motor packet
// reads it: the four conversion factors of each model.
#ifndef ERRATIC_ROBOT_PARAMS_H
#define ERRATIC_ROBOT_PARAMS_H

struct RobotParams_t {
  double control_factor;   // scales the control value
  double turn_factor;      // wheel-speed difference into a turn rate
  double distance_factor;  // mm per position count
  double velocity_factor;  // mm/s per velocity unit
};

// Rows of RobotParams; a row may be replaced (tests do).
const int ERRATIC_MODEL_COUNT = 1;
extern RobotParams_t* RobotParams[ERRATIC_MODEL_COUNT];

#endif
