// "sickrfi341": tags through a SICK RFI341 reader on a serial line. The
// reader is addressed at the connect rate and, when the transfer rate
// differs, switched to it for the time the driver runs; the worker reads the
// tags in the field and publishes them every cycle.
#ifndef DRAVEX_DRIVERS_SICKRFI341_H
#define DRAVEX_DRIVERS_SICKRFI341_H

#include <memory>
#include <string>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "rfi341_protocol.h"

class ConfigFile;
class DriverTable;

class SickRFI341 : public ThreadedDriver {
 public:
  SickRFI341(ConfigFile* cf, int section);
  ~SickRFI341() override;
  int ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) override;

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  std::string port_;
  int connect_rate_;
  int transfer_rate_;
  int current_rate_ = 0;
  int debug_;
  std::unique_ptr<rfi341_protocol> rfi341_;
};

Driver* SickRFI341_Init(ConfigFile* cf, int section);
void sickRFI341_Register(DriverTable* table);

#endif
