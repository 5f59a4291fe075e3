// "cmdsplitter": one device that stands for 1 to 16 devices of its
// interface. Commands go to all of them; requests go to all of them, or to
// the first alone, one at a time through a request table; the data and the
// answers of the first device (device 0) are what its clients see. No
// thread: the driver runs in the server's main loop.
#ifndef DRAVEX_DRIVERS_CMDSPLITTER_H
#define DRAVEX_DRIVERS_CMDSPLITTER_H

#include "dravex/device.h"
#include "dravex/driver.h"
#include "requesttable.h"

class ConfigFile;
class DriverTable;

class CmdSplitter : public Driver {
 public:
  static const int kMaxDevices = 16;

  CmdSplitter(ConfigFile* cf, int section);
  ~CmdSplitter() override;
  int Setup() override;
  int Shutdown() override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  // Gives up requests device 0 leaves unanswered, then runs the messages.
  void Update() override;

  RequestTable& Requests() { return table; }

 private:
  // The required device hdr comes from, -1 when none.
  int Source(dravex_msghdr_t* hdr) const;
  // Devices that requests go to: device 0 alone or all of them.
  int ForwardCount() const { return rq_first_device_only ? 1 : devices; }
  void UnsubscribeAll();

  dravex_devaddr_t required_addrs[kMaxDevices];
  Device* required[kMaxDevices];
  int devices;
  int rq_first_device_only;
  bool set_up;
  RequestTable table;
};

Driver* CmdSplitter_Init(ConfigFile* cf, int section);
void cmdsplitter_Register(DriverTable* table);

#endif
