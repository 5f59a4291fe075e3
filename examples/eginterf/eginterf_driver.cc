// The plug-in library of the example interface: "eginterfdriver", a driver
// without a thread of its own that serves eginterf devices, and the entry
// function through which the server registers it.
//
// The driver answers a command n > 0 with n random values from 0 to 10 as
// data, and a request with the fixed value 2147483647, published to every
// subscriber of its device (a requester that is not subscribed hears
// nothing). Its texts go to standard output, each line flushed at once so
// that they stay in order with the server's own output.
//
// Loading the library enters the interface into the process's tables; the
// entry function does it again, which changes nothing then but restores a
// table that was rebuilt in between.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <vector>

#include "dravex/configfile.h"
#include "dravex/driver.h"
#include "dravex/drivertable.h"
#include "dravex/eginterf.h"
#include "dravex/message.h"

namespace {

const int32_t kAnswer = 2147483647;

void Say(const char* line) {
  puts(line);
  fflush(stdout);
}

class EgInterfDriver : public Driver {
 public:
  EgInterfDriver(ConfigFile* cf, int section)
      : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_EGINTERF_CODE) {}

  int Setup() override {
    Say("EgInterfDriver initialising");
    srand((unsigned)time(nullptr));
    Say("EgInterfDriver ready");
    return 0;
  }

  int Shutdown() override {
    Say("Shutting EgInterfDriver down");
    Say("EgInterfDriver has been shutdown");
    return 0;
  }

  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;
};

int EgInterfDriver::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  (void)reply_queue;  // answers go to every subscriber instead
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_EGINTERF_CMD, provided_addr) &&
      data) {
    int n = static_cast<dravex_eginterf_cmd_t*>(data)->command;
    printf("EgInterfDriver: Received command: %d\n", n);
    if (n > 0) {
      printf("EgInterfDriver: Sending data:");
      std::vector<double> stuff((size_t)n);
      for (double& v : stuff) {
        v = rand() / 2147483647.0 * 10;
        printf("\t%f\n", v);
      }
      dravex_eginterf_data_t out;
      out.stuff_count = (uint32_t)n;
      out.stuff = stuff.data();
      Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_EGINTERF_DATA, &out, sizeof out,
              nullptr, true);
    }
    fflush(stdout);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_EGINTERF_REQ, provided_addr) &&
      data) {
    printf("EgInterfDriver: Got request: %d\n", static_cast<dravex_eginterf_req_t*>(data)->value);
    printf("EgInterfDriver: Sending response: %d\n", kAnswer);
    fflush(stdout);
    dravex_eginterf_req_t answer;
    answer.value = kAnswer;
    Publish(provided_addr, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_EGINTERF_REQ, &answer, sizeof answer,
            nullptr, true);
    return 0;
  }
  return -1;
}

Driver* EgInterfDriver_Init(ConfigFile* cf, int section) { return new EgInterfDriver(cf, section); }

void EgInterfDriver_Register(DriverTable* table) {
  table->AddDriver("eginterfdriver", EgInterfDriver_Init);
}

// Runs when the server loads the library for an interface block.
__attribute__((constructor)) void EnterInterfaceOnLoad() {
  if (eginterf_register_interface() != 0) Say("EgInterfDriver: failed to enter the eginterf interface");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dravex_driver_init(DriverTable* table) {
  Say("EgInterfDriver initializing");
  if (eginterf_register_interface() != 0) {
    Say("EgInterfDriver: failed to enter the eginterf interface");
    return -1;
  }
  EgInterfDriver_Register(table);
  Say("EgInterfDriver done");
  return 0;
}
