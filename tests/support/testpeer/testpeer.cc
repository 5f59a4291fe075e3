// The testpeer driver: the role table, the worker that ticks every role at
// the configured rate, and the plug-in's entry point.
#include "testpeer.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>

#include <memory>
#include <vector>

#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

namespace {

// Pairs an interface code with the factory of its role. The TestPeer constructor looks a device's
// interface up here, so a role without a row cannot be played.
struct RoleEntry {
  uint16_t interf;
  TestPeerRole* (*make)(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf, int section);
};

// One line per role.
const RoleEntry kRoles[] = {
    {DRAVEX_POSITION2D_CODE, TestPeerPosition2d},
    {DRAVEX_BUMPER_CODE, TestPeerBumper},
    {DRAVEX_SIMULATION_CODE, TestPeerSimulation},
    {DRAVEX_VECTORMAP_CODE, TestPeerVectorMap},
};

const int kMaxDevices = 16;

class TestPeer : public ThreadedDriver {
 public:
  // Builds the roles in "provides" order and stops at the first failure, leaving the reason in
  // SetError. Roles made before the failure stay owned by roles_ and go with the driver.
  TestPeer(ConfigFile* cf, int section) : ThreadedDriver(cf, section, false) {
    dravex_devaddr_t addrs[kMaxDevices];
    int n = cf->ReadDeviceAddrList(section, "provides", addrs, nullptr, kMaxDevices);
    if (n <= 0) {
      DRAVEX_ERROR("error   : testpeer: no device to play\n");
      SetError(-1, "no device to play");
      return;
    }
    for (int i = 0; i < n; i++) {
      const RoleEntry* entry = nullptr;
      for (const RoleEntry& e : kRoles)
        if (e.interf == addrs[i].interf) entry = &e;
      if (!entry) {
        DRAVEX_ERROR("error   : testpeer: cannot play interface %u\n", addrs[i].interf);
        SetError(-1, "an interface it cannot play");
        return;
      }
      if (AddInterface(addrs[i]) != 0) {
        SetError(-1);
        return;
      }
      // A factory may return null for bad settings, as the vector map's does for a malformed
      // "wkb"; that fails the whole driver.
      TestPeerRole* role = entry->make(this, addrs[i], cf, section);
      if (!role) {
        SetError(-1, "a role refused its settings");
        return;
      }
      roles_.push_back({addrs[i], std::unique_ptr<TestPeerRole>(role)});
    }
    rate_ = cf->ReadFloat(section, "rate", rate_);
    // Both tests are negated so that a NaN, which compares false with everything, is refused too.
    // 1000 passes; 0 and 1000.5 do not.
    if (!(rate_ > 0) || !(rate_ <= 1000)) {
      DRAVEX_ERROR("error   : testpeer: rate must be in (0, 1000] Hz, not %g\n", rate_);
      SetError(-1, "bad rate");
    }
  }

  int ProcessMessage(QueuePointer& reply, dravex_msghdr_t* hdr, void* data) override {
    for (Played& p : roles_)
      if (p.addr.interf == hdr->addr.interf && p.addr.index == hdr->addr.index)
        return p.role->Handle(reply, hdr, data);
    return -1;
  }

  void Main() override {
    double period = 1.0 / rate_;
    double next = dravex_monotonic_seconds();
    for (;;) {
      TestCancel();
      for (;;) {
        // The time left is worked out again after every wait, so a message that ends a wait early
        // is handled without moving the tick.
        double left = next - dravex_monotonic_seconds();
        if (left <= 0) break;
        Wait(left);
        ProcessMessages();
      }
      next += period;
      double now = dravex_monotonic_seconds();
      // After an overrun the missed ticks are dropped instead of fired in a burst: with a period
      // of 0.1, next at 5.1 and now at 5.35, the following tick is due at 5.45.
      if (next < now) next = now + period;
      // Needed even after the waiting loop, which is left without processing anything when the
      // tick is already due.
      ProcessMessages();
      for (Played& p : roles_) p.role->Tick();
    }
  }

  // What came before the last subscriber left is still taken, as a base
  // carries out the command it was given just before it is shut down.
  void MainQuit() override { ProcessMessages(); }

 private:
  struct Played {
    dravex_devaddr_t addr;
    std::unique_ptr<TestPeerRole> role;
  };
  std::vector<Played> roles_;
  double rate_ = 10.0;
};

Driver* TestPeer_Init(ConfigFile* cf, int section) { return new TestPeer(cf, section); }

}  // namespace

bool TestPeerTuple(ConfigFile* cf, int section, const char* key, double* out, int n) {
  int given = cf->GetTupleCount(section, key);
  // The old out[i] serves as the default. With n = 3 and a tuple of two values, out[2] keeps what
  // the caller put there; values beyond n are ignored.
  for (int i = 0; i < n && i < given; i++) out[i] = cf->ReadTupleFloat(section, key, i, out[i]);
  return given > 0;
}

void TestPeerPrint(const char* format, ...) {
  // Formatted whole first and written in one go, so the lines of several
  // peers' workers never interleave.
  char text[480];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  char line[512];
  int n = snprintf(line, sizeof line, "testpeer %s\n", text);
  // snprintf returns the length it wanted, not the length it wrote, hence the bound. An overlong
  // text is already cut to 479 characters above, so its line still ends in a newline.
  fwrite(line, 1, n < (int)sizeof line ? (size_t)n : sizeof line - 1, stdout);
  fflush(stdout);
}

extern "C" int dravex_driver_init(DriverTable* table) {
  table->AddDriver("testpeer", TestPeer_Init);
  return 0;
}
