/* Compiled as C: the robot table's header is valid C. */
#include "robot_params.h"

int p2os_c_header_sonars(int row) {
  if (row < 0 || row >= DRAVEX_ROBOT_MODEL_COUNT) return -1;
  return DravexRobotParams[row].sonar_count;
}
