/*
 * Turns hex strings from the configuration into byte records that the base's worker sends. The
 * constructor fills them, StartCycle sends init_req once as a request if it was configured, and
 * SendCommand sends command in each cycle. The destructor frees the bytes of both.
 */
#include "opaquecmd.h"

#include <stdlib.h>
#include <string.h>

#include "bitstring.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

OpaqueCmd::OpaqueCmd(ConfigFile* cf, int section)
    : PeriodicCmd(cf, section, DRAVEX_OPAQUE_CODE), send_init_req(false) {
  // Both records are cleared before the first return, so the destructor frees NULL for one that
  // was never filled.
  memset(&command, 0, sizeof command);
  memset(&init_req, 0, sizeof init_req);
  if (GetError()) return;
  target.kind = "opaque";
  if (!ReadTarget(cf, section, DRAVEX_OPAQUE_CODE, &target,
                  "error   : cannot require opaque device\n"))
    return;
  if (!ReadSecNsecPause(cf, section)) return;
  const char* hex = cf->ReadString(section, "hexstring", "");
  if (!hex) {
    DRAVEX_ERROR("error   : NULL hexstring\n");
    SetError(-1);
    return;
  }
  if (!ReadHex(hex, &command)) return;
  const char* init = cf->ReadString(section, "init_req", NULL);
  if (!init) {
    DRAVEX_WARN("warning : As intented, initial request will not be sent\n");
    return;
  }
  if (!ReadHex(init, &init_req)) return;
  send_init_req = true;
}

OpaqueCmd::~OpaqueCmd() {
  free(command.data);
  free(init_req.data);
}

bool OpaqueCmd::ReadHex(const char* text, dravex_opaque_data_t* rec) {
  // A byte takes two digits, so a text of three such as "0af" is refused for its length.
  switch (ParseHexString(text, &rec->data, &rec->data_count)) {
    case kHexStringOk:
      return true;
    case kHexStringOddLength:
      DRAVEX_ERROR("error   : hexstring too short\n");
      break;
    case kHexStringBadDigit:
      DRAVEX_ERROR("error   : invalid hexstring\n");
      break;
    case kHexStringNoMemory:
      DRAVEX_ERROR("error   : out of memory\n");
      break;
  }
  SetError(-1);
  return false;
}

void OpaqueCmd::StartCycle() {
  // The result is not used: a refused request leaves a warning and the cycles start anyway. The
  // size is that of the record, which holds the byte count itself.
  if (send_init_req)
    StartupRequest(&target, DRAVEX_OPAQUE_REQ_DATA, &init_req, sizeof init_req, "");
}

void OpaqueCmd::SendCommand() {
  Command(&target, DRAVEX_OPAQUE_CMD_DATA, &command, sizeof command);
}

Driver* OpaqueCmd_Init(ConfigFile* cf, int section) { return new OpaqueCmd(cf, section); }

void opaquecmd_Register(DriverTable* table) { table->AddDriver("opaquecmd", OpaqueCmd_Init); }
