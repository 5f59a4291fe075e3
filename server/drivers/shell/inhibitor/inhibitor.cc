/*
 * Passes traffic between the clients of the comm copy and the real comm device, with a switch
 * deciding what gets through. Setup subscribes to the comm device and, if one is configured, to
 * the dio device that drives the switch. ProcessMessage then sorts each message by its address and
 * type: switch words change the state, data go towards the clients, commands towards the device,
 * and requests and their answers through the table. A non-null comm_dev marks the driver as set
 * up, and the paths towards the device test it.
 */
#include "inhibitor.h"

#include <math.h>
#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"
#include "helpers.h"

Inhibitor::Inhibitor(ConfigFile* cf, int section)
    : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      switch_src(NULL),
      comm_dev(NULL),
      switch_in_use(0),
      init_state(1),
      bitmask(1),
      neg(0),
      block_data(0),
      msg_interval(0),
      last_cmd_time(0),
      state(1),
      table(this, [this](dravex_msghdr_t* hdr, void* data) {
        // comm_dev is null before Setup and after Shutdown, so a request the table sends then is
        // dropped.
        if (comm_dev) comm_dev->PutMsg(incoming_queue, hdr, data, true);
      }) {
  memset(&switch_addr, 0, sizeof switch_addr);
  memset(&comm_addr, 0, sizeof comm_addr);
  memset(&switch_src_addr, 0, sizeof switch_src_addr);
  memset(&comm_dev_addr, 0, sizeof comm_dev_addr);
  if (!ReadConfig(cf, section)) SetError(-1);
}

bool Inhibitor::ReadConfig(ConfigFile* cf, int section) {
  if (cf->ReadDeviceAddr(&switch_addr, section, "provides", DRAVEX_DIO_CODE, -1, "switch"))
    return RefuseConfig("error   : cannot provide switch interface\n");
  if (AddInterface(switch_addr))
    return RefuseConfig("error   : AddInterface failed for switch interface\n");
  if (cf->ReadDeviceAddr(&comm_addr, section, "provides", 0, -1, "comm"))
    return RefuseConfig("error   : cannot provide comm interface\n");
  if (AddInterface(comm_addr))
    return RefuseConfig("error   : AddInterface failed for comm interface\n");
  // The switch source is optional. Without it the switch moves only through dio commands to the
  // driver's own switch device.
  if (cf->ReadDeviceAddr(&switch_src_addr, section, "requires", DRAVEX_DIO_CODE, -1,
                         "switch") == 0) {
    DRAVEX_WARN("warning : switch dio device will be subscribed\n");
    switch_in_use = 1;
  } else {
    DRAVEX_WARN("warning : switch dio device not required\n");
    switch_in_use = 0;
  }
  // Looked up with the interface of the provided comm address, which therefore has to be read
  // first: copy and original must be of the same interface.
  if (cf->ReadDeviceAddr(&comm_dev_addr, section, "requires", comm_addr.interf, -1, "comm"))
    return RefuseConfig("error   : cannot require configured comm device\n");
  init_state = cf->ReadInt(section, "init_state", 1);
  state = init_state;
  const char* mask = cf->ReadString(section, "bitmask", "00000000000000000000000000000001");
  if (!mask) return RefuseConfig(NULL);
  uint32_t count;
  if (!ReadBitString(mask, &bitmask, &count, "error   : invalid length of bitmask string\n",
                     "error   : invalid bitmask string\n"))
    return false;
  neg = cf->ReadInt(section, "neg", 0);
  block_data = cf->ReadInt(section, "block_data", 0);
  msg_interval = cf->ReadFloat(section, "msg_interval", 0.0);
  if (msg_interval < 0) return RefuseConfig("error   : invalid msg_interval\n");
  return true;
}

Inhibitor::~Inhibitor() {}

int Inhibitor::Setup() {
  // A new set-up forgets where the switch stood and starts again from the configured position.
  state = init_state;
  table.Reset();
  struct {
    bool check;
    dravex_devaddr_t required, own;
    const char* text;
  } self[] = {
      {true, comm_dev_addr, comm_addr, "error   : attempt to subscribe to self (comm->comm)\n"},
      {true, comm_dev_addr, switch_addr,
       "error   : attempt to subscribe to self (comm->switch)\n"},
      {switch_in_use != 0, switch_src_addr, comm_addr,
       "error   : attempt to subscribe to self (switch->comm)\n"},
      {switch_in_use != 0, switch_src_addr, switch_addr,
       "error   : attempt to subscribe to self (switch->switch)\n"},
  };
  // Checked before any subscription, so a refusal has nothing to undo. The two switch rows count
  // only with a switch source, as its address is otherwise just zeros.
  for (const auto& s : self) {
    if (s.check && Device::MatchDeviceAddress(s.required, s.own)) {
      DRAVEX_ERROR("%s", s.text);
      return -1;
    }
  }
  comm_dev = deviceTable->GetDevice(comm_dev_addr, true);
  if (!comm_dev || comm_dev->Subscribe(incoming_queue) != 0) {
    // Cleared even if the device was found, because a non-null pointer would count as set up.
    comm_dev = NULL;
    return -1;
  }
  if (switch_in_use) {
    switch_src = deviceTable->GetDevice(switch_src_addr, true);
    if (!switch_src || switch_src->Subscribe(incoming_queue) != 0) {
      switch_src = NULL;
      // The comm device is already subscribed at this point and has to be released, or the failed
      // set-up would leave it with a subscriber.
      comm_dev->Unsubscribe(incoming_queue);
      comm_dev = NULL;
      return -1;
    }
  }
  // Lets the first command through as soon as the clock reads more than msg_interval.
  last_cmd_time = 0;
  return 0;
}

int Inhibitor::Shutdown() {
  if (comm_dev) comm_dev->Unsubscribe(incoming_queue);
  if (switch_src) switch_src->Unsubscribe(incoming_queue);
  comm_dev = NULL;
  switch_src = NULL;
  table.Clear();
  return 0;
}

void Inhibitor::Update() {
  table.CheckTimeout();
  Driver::Update();
}

void Inhibitor::TakeSwitch(uint32_t count, uint32_t bits) {
  // One matching line is enough: with bitmask 5 (binary 101), bits 4 turn the switch on and bits 2
  // turn it off. A word with count 0 holds no lines and leaves the switch as it was.
  if (count != 0) state = (bits & bitmask) ? 1 : 0;
}

// Publishes the position before neg is applied: with neg set and state 0 the subscribers read 0
// although commands pass.
void Inhibitor::PublishSwitch() {
  dravex_dio_data_t d;
  memset(&d, 0, sizeof d);
  d.count = 1;
  d.bits = (uint32_t)state;
  Publish(switch_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_DIO_DATA_VALUES, &d);
}

// Returns 0 for a message dealt with, even if it was dropped on purpose, and -1 for one it does
// not take.
int Inhibitor::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (switch_in_use && hdr->type == DRAVEX_MSGTYPE_DATA &&
      hdr->subtype == DRAVEX_DIO_DATA_VALUES &&
      Device::MatchDeviceAddress(hdr->addr, switch_src_addr)) {
    // Without its word the message says nothing about the switch.
    auto* d = RecordOf<dravex_dio_data_t>(hdr, data);
    if (!d) return 0;
    TakeSwitch(d->count, d->bits);
    PublishSwitch();
    return 0;
  }
  // Accepted with a switch source as well; the next word from the source then replaces what the
  // command set.
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES, switch_addr)) {
    auto* c = RecordOf<dravex_dio_cmd_t>(hdr, data);
    if (!c) return 0;
    TakeSwitch(c->count, c->bits);
    PublishSwitch();
    return 0;
  }
  if (hdr->type == DRAVEX_MSGTYPE_DATA && Device::MatchDeviceAddress(hdr->addr, comm_dev_addr)) {
    // Each data message of the comm device also brings out the switch position, even when the data
    // themselves are held back below.
    PublishSwitch();
    if (block_data && !SwitchOn()) return 0;
    // Goes out under the copy's address but keeps the time stamp of the original.
    Publish(comm_addr, DRAVEX_MSGTYPE_DATA, hdr->subtype, data, 0, &hdr->timestamp, true);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, -1, comm_addr)) {
    // Not set up: there is nobody to pass it to.
    if (!comm_dev || !SwitchOn()) return 0;
    // Intervals of 1e-7 s or less count as no limit.
    if (msg_interval > 1e-7) {
      double now = 0;
      GlobalTime->GetTimeDouble(&now);
      // With an interval of 0.5 and the last command at 10.0, one at 10.3 is dropped and one at
      // 10.6 passes. The absolute value also lets commands through after the clock was set back,
      // say to 2.0, where a plain difference would block them until 10.5. Dropped commands leave
      // last_cmd_time alone, so a steady stream still gets through.
      if (!(fabs(now - last_cmd_time) > msg_interval)) return 0;
      last_cmd_time = now;
    }
    comm_dev->PutMsg(incoming_queue, hdr, data, true);
    return 0;
  }
  // Requests do not depend on the switch; they pass while it is off too.
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, -1, comm_addr)) {
    if (!comm_dev) return -1;
    return table.Submit(reply_queue, hdr, data);
  }
  if ((hdr->type == DRAVEX_MSGTYPE_RESP_ACK || hdr->type == DRAVEX_MSGTYPE_RESP_NACK) &&
      Device::MatchDeviceAddress(hdr->addr, comm_dev_addr))
    return table.Answer(hdr, data);
  return -1;
}

Driver* Inhibitor_Init(ConfigFile* cf, int section) { return new Inhibitor(cf, section); }

void inhibitor_Register(DriverTable* table) { table->AddDriver("inhibitor", Inhibitor_Init); }
