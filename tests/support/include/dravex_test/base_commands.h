// What a scripted base was told: the velocity commands it received, read
// back for the tests of the drivers that stand in front of a base.
#ifndef DRAVEX_TEST_BASE_COMMANDS_H
#define DRAVEX_TEST_BASE_COMMANDS_H

#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/scripted_device.h"

namespace dravex_test {

// The velocity commands the base received, oldest first.
inline std::vector<dravex_position2d_cmd_vel_t> VelocityCommands(const ScriptedDevice& base) {
  std::vector<dravex_position2d_cmd_vel_t> out;
  for (Message* m : base.Commands(DRAVEX_POSITION2D_CMD_VEL))
    out.push_back(*static_cast<dravex_position2d_cmd_vel_t*>(m->GetPayload()));
  return out;
}

// A stop: a velocity command with every field 0.
inline bool IsStop(const dravex_position2d_cmd_vel_t& v) {
  return v.velocity.x == 0 && v.velocity.y == 0 && v.velocity.yaw == 0 && v.state == 0;
}

// The stops the base received.
inline int Stops(const ScriptedDevice& base) {
  int n = 0;
  for (const dravex_position2d_cmd_vel_t& v : VelocityCommands(base)) n += IsStop(v);
  return n;
}

}  // namespace dravex_test

#endif
