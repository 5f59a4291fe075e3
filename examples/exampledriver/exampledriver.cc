// The example plug-in driver "exampledriver": a threaded driver that
// provides a position2d device and only keeps its queue drained. Every
// message is taken and dropped: commands vanish and requests, property
// requests too, are never answered. It shows the shape of a driver that
// comes as a library: one entry function, dravex_driver_init, registers it.
// Its texts go to standard output, each line flushed at once.
#include <stdio.h>

#include "dravex/configfile.h"
#include "dravex/driver.h"
#include "dravex/drivertable.h"

namespace {

void Say(const char* line) {
  puts(line);
  fflush(stdout);
}

class ExampleDriver : public ThreadedDriver {
 public:
  ExampleDriver(ConfigFile* cf, int section)
      : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_POSITION2D_CODE),
        foo_(cf->ReadInt(section, "foo", 0)) {}

  int MainSetup() override {
    Say("Example driver initialising");
    printf("Was foo option given in config file? %d\n", foo_);
    Say("Example driver ready");
    return 0;
  }

  void MainQuit() override {
    Say("Shutting example driver down");
    Say("Example driver has been shutdown");
  }

  // Accepts everything and does nothing with it.
  int ProcessMessage(QueuePointer&, dravex_msghdr_t*, void*) override { return 0; }

  void Main() override {
    for (;;) {
      TestCancel();
      ProcessMessages();
      // The pause between passes, as a worker wait so a stop is seen at once.
      Wait(0.1);
    }
  }

 private:
  int foo_;
};

Driver* ExampleDriver_Init(ConfigFile* cf, int section) { return new ExampleDriver(cf, section); }

void ExampleDriver_Register(DriverTable* table) {
  table->AddDriver("exampledriver", ExampleDriver_Init);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dravex_driver_init(DriverTable* table) {
  Say("Example driver initializing");
  ExampleDriver_Register(table);
  Say("Example driver done");
  return 0;
}
