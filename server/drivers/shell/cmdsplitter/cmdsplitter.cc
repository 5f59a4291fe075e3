/*
 * Presents several devices of one interface as a single provided device. Commands go to every
 * subscribed device, while only device 0's data and answers reach the clients. Requests wait in
 * the table, whose callback sends each one to the first ForwardCount() devices. Setup subscribes
 * to all the devices or to none, and until it succeeds requests are refused. Update checks the
 * table's time-out on each cycle.
 */
#include "cmdsplitter.h"

#include <stdio.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"

CmdSplitter::CmdSplitter(ConfigFile* cf, int section)
    : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      devices(1),
      rq_first_device_only(0),
      set_up(false),
      table(this, [this](dravex_msghdr_t* hdr, void* data) {
        // Runs when a request is forwarded, not during construction, so it works with the settings
        // read further down.
        for (int i = 0; i < ForwardCount(); i++)
          if (required[i]) required[i]->PutMsg(incoming_queue, hdr, data, true);
      }) {
  memset(required_addrs, 0, sizeof required_addrs);
  for (Device*& d : required) d = NULL;
  if (cf->ReadDeviceAddr(&provided_addr, section, "provides", 0, -1, NULL) != 0 ||
      AddInterface(provided_addr) != 0) {
    SetError(-1);
    return;
  }
  devices = cf->ReadInt(section, "devices", 1);
  if (devices < 1 || devices > kMaxDevices) {
    DRAVEX_ERROR("error   : Invalid number of devices to subscribe\n");
    SetError(-1);
    return;
  }
  for (int i = 0; i < devices; i++) {
    char label[16];
    // The key of each entry is its index: with devices at 3 the keys are "0", "1" and "2".
    snprintf(label, sizeof label, "%d", i);
    if (cf->ReadDeviceAddr(&required_addrs[i], section, "requires", provided_addr.interf, -1,
                           label) != 0) {
      DRAVEX_ERROR("error   : Cannot require configured device [source %d]\n", i);
      SetError(-1);
      return;
    }
  }
  rq_first_device_only = cf->ReadInt(section, "rq_first_device_only", 0);
}

CmdSplitter::~CmdSplitter() {}

int CmdSplitter::Setup() {
  // Also forgets the requests given up on in an earlier set-up, whose subtypes could otherwise
  // swallow a new answer.
  table.Reset();
  // Every address is checked before the first subscription, so this failure has nothing to undo.
  for (int i = 0; i < devices; i++) {
    if (Device::MatchDeviceAddress(required_addrs[i], provided_addr)) {
      DRAVEX_ERROR("error   : attempt to subscribe to self (device %i)\n", i);
      return -1;
    }
  }
  for (int i = 0; i < devices; i++) {
    required[i] = deviceTable->GetDevice(required_addrs[i], true);
    if (!required[i] || required[i]->Subscribe(incoming_queue) != 0) {
      // The failed device has no subscription to end. Cleared, it is skipped by UnsubscribeAll, so
      // a failure at device 2 undoes just 0 and 1.
      required[i] = NULL;
      UnsubscribeAll();
      return -1;
    }
  }
  set_up = true;
  return 0;
}

void CmdSplitter::UnsubscribeAll() {
  for (int i = 0; i < devices; i++) {
    if (required[i]) required[i]->Unsubscribe(incoming_queue);
    required[i] = NULL;
  }
}

int CmdSplitter::Shutdown() {
  set_up = false;
  UnsubscribeAll();
  table.Clear();
  return 0;
}

void CmdSplitter::Update() {
  table.CheckTimeout();
  Driver::Update();
}

// Gives the index of the required device that sent the message, or -1 for any other sender.
int CmdSplitter::Source(dravex_msghdr_t* hdr) const {
  for (int i = 0; i < devices; i++)
    if (Device::MatchDeviceAddress(hdr->addr, required_addrs[i])) return i;
  return -1;
}

int CmdSplitter::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                                void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, -1, provided_addr)) {
    // Not set up: there is nobody to ask.
    if (!set_up) return -1;
    return table.Submit(reply_queue, hdr, data);
  }
  int source = Source(hdr);
  // A device at or beyond ForwardCount() was sent no request, so its answer falls through to the
  // -1 at the end.
  if ((hdr->type == DRAVEX_MSGTYPE_RESP_ACK || hdr->type == DRAVEX_MSGTYPE_RESP_NACK) &&
      source >= 0 && source < ForwardCount()) {
    // Only device 0 answers for all of them.
    if (source != 0) return 0;
    return table.Answer(hdr, data);
  }
  if (hdr->type == DRAVEX_MSGTYPE_DATA && source >= 0) {
    // Data from the other devices count as handled but are not published, so clients see one
    // consistent source.
    if (source == 0)
      Publish(provided_addr, DRAVEX_MSGTYPE_DATA, hdr->subtype, data, 0, &hdr->timestamp,
              true);
    return 0;
  }
  // Commands bypass the table and go out at once, even while a request is waiting for its answer.
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, -1, provided_addr)) {
    for (int i = 0; i < devices; i++)
      if (required[i]) required[i]->PutMsg(incoming_queue, hdr, data, true);
    return 0;
  }
  return -1;
}

Driver* CmdSplitter_Init(ConfigFile* cf, int section) { return new CmdSplitter(cf, section); }

void cmdsplitter_Register(DriverTable* table) {
  table->AddDriver("cmdsplitter", CmdSplitter_Init);
}
