// "speechcmd": makes a speech device say a fixed text every cycle.
#ifndef DRAVEX_DRIVERS_SPEECHCMD_H
#define DRAVEX_DRIVERS_SPEECHCMD_H

#include "periodiccmd.h"

class DriverTable;

class SpeechCmd : public PeriodicCmd {
 public:
  SpeechCmd(ConfigFile* cf, int section);
  ~SpeechCmd() override;
  // Handles nothing: the speech device sends no data.
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;

 protected:
  void SendCommand() override;

 private:
  const char* message;  // the configuration's text
};

Driver* SpeechCmd_Init(ConfigFile* cf, int section);
void speechcmd_Register(DriverTable* table);

#endif
