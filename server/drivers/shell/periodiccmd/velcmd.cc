/*
 * Sends a velocity to a position2d device in each cycle and lowers it by what a ranger reports.
 * ProcessMessage reduces each usable scan to one mean, and SendCommand combines the latest mean
 * with the configured values. StartCycle forgets the mean, so every start runs at the configured
 * velocity until a scan arrives.
 */
#include "velcmd.h"

#include <string.h>

#include <algorithm>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

VelCmd::VelCmd(ConfigFile* cf, int section)
    : PeriodicCmd(cf, section, DRAVEX_OPAQUE_CODE),
      ranger("ranger"),
      px(0), py(0), pa(0),
      power_on(1),
      first_idx(0),
      last_idx(-1),
      ranger_power_on(0),
      pxr(0), pyr(0), par(0),
      mean_range(0),
      mean_present(0) {
  if (GetError()) return;
  target.kind = "position2d";
  if (!ReadTarget(cf, section, DRAVEX_POSITION2D_CODE, &target,
                  "error   : cannot require position2d device\n"))
    return;
  // The ranger is optional: with NULL for the error text, a missing one is no failure.
  if (ReadTarget(cf, section, DRAVEX_RANGER_CODE, &ranger, NULL))
    DRAVEX_WARN("warning : ranger device is in use\n");
  else
    DRAVEX_WARN("warning : ranger device is not in use\n");
  px = cf->ReadFloat(section, "px", 0.0);
  py = cf->ReadFloat(section, "py", 0.0);
  pa = cf->ReadFloat(section, "pa", 0.0);
  power_on = cf->ReadInt(section, "power_on", 1);
  if (!ReadNsecPause(cf, section)) return;
  first_idx = cf->ReadInt(section, "first_idx", 0);
  if (first_idx < 0) {
    DRAVEX_ERROR("error   : Invalid first_idx value\n");
    SetError(-1);
    return;
  }
  // Read, but the mean always runs to the last range of each scan.
  cf->ReadInt(section, "last_idx", 0);
  last_idx = -1;
  ranger_power_on = cf->ReadInt(section, "ranger_power_on", 0);
  pxr = cf->ReadFloat(section, "pxr", 0.0);
  pyr = cf->ReadFloat(section, "pyr", 0.0);
  par = cf->ReadFloat(section, "par", 0.0);
}

VelCmd::~VelCmd() {}

int VelCmd::MainSetup() {
  if (PeriodicCmd::MainSetup() != 0) return -1;
  // If the ranger cannot be subscribed, the base subscription made just before is undone, so a
  // failed setup leaves none behind.
  if (ranger.used && SubscribeTarget(&ranger) != 0) {
    UnsubscribeTarget(&target);
    return -1;
  }
  return 0;
}

void VelCmd::MainQuit() {
  UnsubscribeTarget(&ranger);
  PeriodicCmd::MainQuit();
}

void VelCmd::StartCycle() {
  if (ranger_power_on && ranger.used) {
    dravex_ranger_power_req_t on;
    memset(&on, 0, sizeof on);
    on.state = 1;
    StartupRequest(&ranger, DRAVEX_RANGER_REQ_POWER, &on, sizeof on, "power ");
  }
  if (power_on) {
    dravex_position2d_power_config_t on;
    memset(&on, 0, sizeof on);
    on.state = 1;
    StartupRequest(&target, DRAVEX_POSITION2D_REQ_MOTOR_POWER, &on, sizeof on, "power ");
  }
  mean_range = 0;
  mean_present = 0;
}

void VelCmd::SendCommand() {
  dravex_position2d_cmd_vel_t cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.state = 1;
  // With a mean of 0.6, a factor of 0.5 and px 0.4 the speed is min(0.3, 0.4) = 0.3. The factors
  // default to 0, so once a mean exists a positive component without a factor becomes 0.
  if (mean_present) {
    cmd.velocity.x = std::min(mean_range * pxr, px);
    cmd.velocity.y = std::min(mean_range * pyr, py);
    cmd.velocity.yaw = std::min(mean_range * par, pa);
  } else {
    cmd.velocity.x = px;
    cmd.velocity.y = py;
    cmd.velocity.yaw = pa;
  }
  Command(&target, DRAVEX_POSITION2D_CMD_VEL, &cmd, sizeof cmd);
}

int VelCmd::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (PeriodicCmd::ProcessMessage(reply_queue, hdr, data) == 0) return 0;
  if (!hdr || !IsDataFrom(hdr, ranger)) return -1;
  if (hdr->subtype == DRAVEX_RANGER_DATA_RANGE) {
    auto* r = static_cast<dravex_ranger_data_range_t*>(data);
    if (!r) {
      DRAVEX_ERROR("error   : NULL ranger data\n");
      return -1;
    }
    int last = last_idx >= 0 ? last_idx : (int)r->ranges_count - 1;
    // Refusing here protects both the reads and the division below, and leaves the previous mean
    // in force.
    if ((int64_t)r->ranges_count <= first_idx || last < first_idx) {
      DRAVEX_ERROR("error   : Not enough ranger data\n");
      return -1;
    }
    double sum = 0;
    for (int i = first_idx; i <= last; i++) sum += r->ranges[i];
    // Both ends are included: five ranges with first_idx 2 use indexes 2 to 4 and divide by 3.
    mean_range = sum / (last - first_idx + 1);
    mean_present = 1;
    return 0;
  }
  if (!data) {
    DRAVEX_ERROR("error   : NULL other ranger data\n");
    return -1;
  }
  // Other ranger data that has a body is accepted without effect.
  return 0;
}

Driver* VelCmd_Init(ConfigFile* cf, int section) { return new VelCmd(cf, section); }

void velcmd_Register(DriverTable* table) { table->AddDriver("velcmd", VelCmd_Init); }
