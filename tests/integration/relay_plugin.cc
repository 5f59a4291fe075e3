// A test-only driver for the remote-device tests, loaded as a plug-in:
// "relay" provides laser:0, requires a laser (its own server's or
// another's) and publishes the required laser's scans as its own. It
// subscribes in Setup and unsubscribes in Shutdown, from the thread that
// subscribes to it.
#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"

namespace {

class Relay : public Driver {
 public:
  Relay(ConfigFile* cf, int section)
      : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LASER_CODE) {
    memset(&required_, 0, sizeof required_);
    if (cf->ReadDeviceAddr(&required_, section, "requires", DRAVEX_LASER_CODE, -1,
                           nullptr) != 0) {
      DRAVEX_ERROR("error   : relay needs a laser in \"requires\"\n");
      SetError(-1);
    }
  }

  int Setup() override {
    if (Device::MatchDeviceAddress(required_, provided_addr)) {
      DRAVEX_ERROR("error   : attempt to subscribe to self\n");
      return -1;
    }
    laser_ = deviceTable->GetDevice(required_, true);
    if (!laser_) {
      DRAVEX_ERROR("error   : relay found no laser to relay\n");
      return -1;
    }
    if (laser_->Subscribe(incoming_queue) != 0) {
      DRAVEX_ERROR("error   : relay failed to subscribe to its laser\n");
      laser_ = nullptr;
      return -1;
    }
    return 0;
  }

  int Shutdown() override {
    if (laser_) laser_->Unsubscribe(incoming_queue);
    laser_ = nullptr;
    return 0;
  }

  int ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void* data) override {
    if (!Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, -1, required_)) return -1;
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, hdr->subtype, data, 0,
            &hdr->timestamp, true);
    return 0;
  }

 private:
  dravex_devaddr_t required_;
  Device* laser_ = nullptr;
};

Driver* Relay_Init(ConfigFile* cf, int section) { return new Relay(cf, section); }

}  // namespace

extern "C" int dravex_driver_init(DriverTable* table) {
  table->AddDriver("relay", Relay_Init);
  return 0;
}
