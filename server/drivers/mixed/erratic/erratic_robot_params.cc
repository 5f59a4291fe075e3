#include "erratic_robot_params.h"

namespace {
// Unit factors: raw counts taken as they come.
RobotParams_t erratic_default_params = {1.0, 1.0, 1.0, 1.0};
}  // namespace

RobotParams_t* RobotParams[ERRATIC_MODEL_COUNT] = {&erratic_default_params};
