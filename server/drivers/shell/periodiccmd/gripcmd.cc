/*
 * Translates a configured command name into a gripper subtype once, in the constructor. The base's
 * worker then calls SendCommand in each cycle, which sends that subtype without a body. The
 * provided opaque device carries only the base's empty record, as PublishState is not overridden.
 */
#include "gripcmd.h"

#include <strings.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

GripCmd::GripCmd(ConfigFile* cf, int section)
    : PeriodicCmd(cf, section, DRAVEX_OPAQUE_CODE), cmd(DRAVEX_GRIPPER_CMD_CLOSE) {
  if (GetError()) return;
  target.kind = "gripper";
  // ReadTarget has already set the driver's error when it returns false.
  if (!ReadTarget(cf, section, DRAVEX_GRIPPER_CODE, &target,
                  "error   : Cannot require gripper device\n"))
    return;
  static const struct {
    const char* name;
    uint8_t subtype;
  } kCommands[] = {
      {"open", DRAVEX_GRIPPER_CMD_OPEN},   {"close", DRAVEX_GRIPPER_CMD_CLOSE},
      {"stop", DRAVEX_GRIPPER_CMD_STOP},   {"store", DRAVEX_GRIPPER_CMD_STORE},
      {"retrieve", DRAVEX_GRIPPER_CMD_RETRIEVE},
  };
  const char* name = cf->ReadString(section, "cmd", "close");
  bool known = false;
  for (const auto& c : kCommands) {
    // Case does not matter: "OPEN" selects the same subtype as "open".
    if (name && strcasecmp(name, c.name) == 0) {
      cmd = c.subtype;
      known = true;
    }
  }
  if (!known) {
    DRAVEX_ERROR("error   : Invalid command\n");
    SetError(-1);
    return;
  }
  if (!ReadNsecPause(cf, section)) return;
}

GripCmd::~GripCmd() {}

void GripCmd::SendCommand() { Command(&target, cmd, NULL, 0); }

Driver* GripCmd_Init(ConfigFile* cf, int section) { return new GripCmd(cf, section); }

void gripcmd_Register(DriverTable* table) { table->AddDriver("gripcmd", GripCmd_Init); }
