// Bumpers a composing driver watches: publishes "bumpers" [b0, b1, ...]
// (each 0 or a pressed value) each cycle.
#include <string.h>

#include <vector>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "testpeer.h"

namespace {

class BumperRole : public TestPeerRole {
 public:
  BumperRole(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf, int section)
      : TestPeerRole(peer, addr) {
    // The values are read once, at construction, and narrowed to a byte. An empty list is
    // published as zero bumpers.
    int n = cf->GetTupleCount(section, "bumpers");
    for (int i = 0; i < n; i++)
      bumpers_.push_back((uint8_t)cf->ReadTupleInt(section, "bumpers", i, 0));
  }

  void Tick() override {
    dravex_bumper_data_t d;
    memset(&d, 0, sizeof d);
    d.bumpers_count = (uint32_t)bumpers_.size();
    // Lends the role's own storage to the message, so d must not be freed.
    d.bumpers = bumpers_.data();
    peer_->Publish(addr_, DRAVEX_MSGTYPE_DATA, DRAVEX_BUMPER_DATA_STATE, &d);
  }

  // The role only publishes; it turns down any message with -1.
  int Handle(QueuePointer&, dravex_msghdr_t*, void*) override { return -1; }

 private:
  std::vector<uint8_t> bumpers_;
};

}  // namespace

// The role is allocated with new and handed to the caller.
TestPeerRole* TestPeerBumper(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf, int section) {
  return new BumperRole(peer, addr, cf, section);
}
