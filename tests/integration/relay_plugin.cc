// Test-only drivers for the remote-device tests, loaded as a plug-in:
//
// "relay" provides laser:0, requires a laser (its own server's or
// another's) and publishes the required laser's scans as its own. It
// subscribes in Setup and unsubscribes in Shutdown, from the thread that
// subscribes to it.
//
// "scansource" provides laser:0 and publishes a scan of 181 ranges ten times
// a second while it has subscribers; scan i has id i.
#include <string.h>

#include <vector>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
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

class ScanSource : public Driver {
 public:
  ScanSource(ConfigFile* cf, int section)
      : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LASER_CODE) {}

  void Update() override {
    ProcessMessages();
    if (!HasSubscriptions()) return;
    double now = dravex_monotonic_seconds();
    if (now < next_) return;
    next_ = now + 0.1;
    std::vector<float> ranges(181, 2.0f);
    dravex_laser_data_t scan;
    memset(&scan, 0, sizeof scan);
    scan.min_angle = -1.5708f;
    scan.max_angle = 1.5708f;
    scan.resolution = 0.01745f;
    scan.max_range = 8.0f;
    scan.ranges_count = (uint32_t)ranges.size();
    scan.ranges = ranges.data();
    scan.id = id_++;
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &scan);
  }

 private:
  double next_ = 0;
  uint32_t id_ = 0;
};

Driver* Relay_Init(ConfigFile* cf, int section) { return new Relay(cf, section); }
Driver* ScanSource_Init(ConfigFile* cf, int section) {
  return new ScanSource(cf, section);
}

}  // namespace

extern "C" int dravex_driver_init(DriverTable* table) {
  table->AddDriver("relay", Relay_Init);
  table->AddDriver("scansource", ScanSource_Init);
  return 0;
}
