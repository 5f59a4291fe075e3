/*
 * Turns one configured text into the command a speech device gets in each cycle. The constructor
 * stops at the first setting that fails, and it checks the text once, so SendCommand measures and
 * sends it without testing it again.
 */
#include "speechcmd.h"

#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

SpeechCmd::SpeechCmd(ConfigFile* cf, int section)
    : PeriodicCmd(cf, section, DRAVEX_OPAQUE_CODE), message(NULL) {
  if (GetError()) return;
  target.kind = "speech";
  if (!ReadTarget(cf, section, DRAVEX_SPEECH_CODE, &target,
                  "error   : Cannot require speech device\n"))
    return;
  if (!ReadSecNsecPause(cf, section)) return;
  message = cf->ReadString(section, "message", "foo");
  // Accepted texts have 1 to 255 characters. The null test must come first, because the other two
  // read the text.
  const char* refused = NULL;
  if (!message)
    refused = "error   : NULL message\n";
  else if (!message[0])
    refused = "error   : Message too short\n";
  else if (strlen(message) > 255)
    refused = "error   : Message too long\n";
  if (refused) {
    DRAVEX_ERROR("%s", refused);
    SetError(-1);
  }
}

SpeechCmd::~SpeechCmd() {}

int SpeechCmd::ProcessMessage(QueuePointer&, dravex_msghdr_t*, void*) { return -1; }

void SpeechCmd::SendCommand() {
  dravex_speech_cmd_t cmd;
  memset(&cmd, 0, sizeof cmd);
  // Counted with the terminating zero.
  cmd.string_count = (uint32_t)strlen(message) + 1;
  // The record only points at the text, and its field is not const.
  cmd.string = const_cast<char*>(message);
  Command(&target, DRAVEX_SPEECH_CMD_SAY, &cmd, sizeof cmd);
}

Driver* SpeechCmd_Init(ConfigFile* cf, int section) { return new SpeechCmd(cf, section); }

void speechcmd_Register(DriverTable* table) { table->AddDriver("speechcmd", SpeechCmd_Init); }
