/*
 * Repeats a dio pattern that is kept twice: as configured and as currently in use. The base's
 * worker calls StartCycle once to copy the first to the second, then SendCommand and PublishState
 * put out the current one in each cycle. ProcessMessage overwrites only the current pair, so a
 * restarted worker begins with the configured pattern again.
 */
#include "diocmd.h"

#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/requestrelay.h"
#include "helpers.h"

DioCmd::DioCmd(ConfigFile* cf, int section)
    : PeriodicCmd(cf, section, DRAVEX_DIO_CODE),
      bits(0), count(32), cur_bits(0), cur_count(32), read_only(1) {
  if (GetError()) return;
  target.kind = "dio";
  // The target is optional: without a "requires" entry only the pattern is
  // published.
  if (cf->ReadDeviceAddrList(section, "requires", NULL, NULL, 1) != 0) {
    // With NULL as the last argument, a missing dio entry leaves target.used false without setting
    // the driver's error.
    if (ReadTarget(cf, section, DRAVEX_DIO_CODE, &target, NULL))
      DRAVEX_WARN("warning : dio device will be subscribed\n");
    else
      DRAVEX_WARN("warning : dio device will not be subscribed\n");
  }
  const char* text = cf->ReadString(section, "bits", "00000000000000000000000000000000");
  if (!ReadBitString(text, &bits, &count, "error   : Invalid bits string\n",
                     "error   : invalid bits string\n")) {
    SetError(-1);
    return;
  }
  read_only = cf->ReadInt(section, "read_only", 1);
  if (!ReadNsecPause(cf, section)) return;
}

DioCmd::~DioCmd() {}

int DioCmd::MainSetup() {
  // This has to come before the base's MainSetup, which subscribes to the target.
  if (target.used && Device::MatchDeviceAddress(target.addr, provided_addr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self\n");
    return -1;
  }
  return PeriodicCmd::MainSetup();
}

void DioCmd::StartCycle() {
  cur_bits = bits;
  cur_count = count;
}

void DioCmd::SendCommand() {
  dravex_dio_cmd_t cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.count = cur_count;
  cmd.bits = cur_bits;
  Command(&target, DRAVEX_DIO_CMD_VALUES, &cmd, sizeof cmd);
}

void DioCmd::PublishState() {
  dravex_dio_data_t d;
  memset(&d, 0, sizeof d);
  d.count = cur_count;
  d.bits = cur_bits;
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, &d);
}

int DioCmd::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  // The base returns 0 for data of the target. Its -1 also covers a missing header, hence the
  // check of hdr below.
  if (PeriodicCmd::ProcessMessage(reply_queue, hdr, data) == 0) return 0;
  if (!hdr ||
      !Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES, provided_addr))
    return -1;
  auto* cmd = RecordOf<dravex_dio_cmd_t>(hdr, data);
  if (!cmd) {
    DRAVEX_ERROR("error   : NULL dio command\n");
    return -1;
  }
  // A read-only driver accepts the command and ignores it.
  if (read_only) return 0;
  cur_count = cmd->count;
  cur_bits = cmd->bits;
  return 0;
}

Driver* DioCmd_Init(ConfigFile* cf, int section) { return new DioCmd(cf, section); }

void diocmd_Register(DriverTable* table) { table->AddDriver("diocmd", DioCmd_Init); }
