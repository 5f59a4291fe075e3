/*
 * Runs the cycle shared by the drivers that repeat a command. Their constructors read the
 * addresses and the pause through the helpers here; MainSetup then subscribes, Main loops and
 * MainQuit unsubscribes. In a Target, used tells that one was configured and device that it is
 * subscribed, and sending depends on device.
 */
#include "periodiccmd.h"

#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "helpers.h"
#include "pause.h"

PeriodicCmd::PeriodicCmd(ConfigFile* cf, int section, int provided_code)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      target("target"),
      pause(0.1) {
  // A failure can only be recorded here, so derived constructors check GetError before reading on.
  if (cf->ReadDeviceAddr(&provided_addr, section, "provides", provided_code, -1, NULL) !=
      0) {
    DRAVEX_ERROR("error   : Nothing is provided\n");
    SetError(-1);
    return;
  }
  if (AddInterface(provided_addr) != 0) {
    SetError(-1);
    return;
  }
}

PeriodicCmd::~PeriodicCmd() {}

bool PeriodicCmd::ReadTarget(ConfigFile* cf, int section, int interf, Target* t,
                             const char* missing) {
  t->used = cf->ReadDeviceAddr(&t->addr, section, "requires", interf, -1, NULL) == 0;
  if (!t->used && missing) {
    DRAVEX_ERROR("%s", missing);
    SetError(-1);
  }
  return t->used;
}

bool PeriodicCmd::ReadNsecPause(ConfigFile* cf, int section) {
  int nsec = cf->ReadInt(section, "sleep_nsec", 100000000);
  if (nsec <= 0) {
    DRAVEX_ERROR("error   : Invalid sleep_nsec value\n");
    SetError(-1);
    return false;
  }
  // A value of a second or more is a pause of that many nanoseconds.
  pause = nsec / 1e9;
  return true;
}

bool PeriodicCmd::ReadSecNsecPause(ConfigFile* cf, int section) {
  int sec = cf->ReadInt(section, "sleep_sec", 0);
  if (sec < 0) {
    DRAVEX_ERROR("error   : Invalid sleep_sec value\n");
    SetError(-1);
    return false;
  }
  // The default depends on sleep_sec: with sleep_sec 2 alone the pause is 2 s, with neither key
  // 0.1 s. With 1 and 500000000 it is 1.5 s.
  int nsec = cf->ReadInt(section, "sleep_nsec", sec > 0 ? 0 : 100000000);
  if (nsec < 0) {
    DRAVEX_ERROR("error   : Invalid sleep_nsec value\n");
    SetError(-1);
    return false;
  }
  pause = sec + nsec / 1e9;
  return true;
}

int PeriodicCmd::SubscribeTarget(Target* t) {
  t->device = SubscribeRequired(this, t->addr, t->kind);
  return t->device ? 0 : -1;
}

void PeriodicCmd::UnsubscribeTarget(Target* t) {
  // The device is NULL when no target was subscribed, so MainQuit can call this in either case.
  if (t->device) t->device->Unsubscribe(incoming_queue);
  t->device = NULL;
}

int PeriodicCmd::MainSetup() {
  if (target.used && SubscribeTarget(&target) != 0) return -1;
  return 0;
}

void PeriodicCmd::MainQuit() { UnsubscribeTarget(&target); }

bool PeriodicCmd::IsDataFrom(dravex_msghdr_t* hdr, const Target& t) const {
  return t.used && hdr->type == DRAVEX_MSGTYPE_DATA &&
         Device::MatchDeviceAddress(hdr->addr, t.addr);
}

int PeriodicCmd::ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void* data) {
  if (!hdr) {
    DRAVEX_ERROR("error   : NULL header\n");
    return -1;
  }
  // The 0 marks the message as handled; the -1 at the end lets a derived class try its own
  // messages.
  if (IsDataFrom(hdr, target)) {
    if (!data) {
      DRAVEX_ERROR("error   : NULL %s data\n", target.kind);
      return -1;
    }
    return 0;
  }
  return -1;
}

bool PeriodicCmd::StartupRequest(Target* t, uint8_t subtype, void* body, size_t len,
                                 const char* what) {
  Message* answer = t->device ? t->device->Request(incoming_queue, DRAVEX_MSGTYPE_REQ,
                                                   subtype, body, len, NULL, true)
                              : NULL;
  if (!answer) {
    DRAVEX_WARN("warning : failed to send %srequest on %s interface\n", what, t->kind);
    return false;
  }
  // The answer belongs to the caller and has to be deleted here.
  delete answer;
  return true;
}

void PeriodicCmd::Command(Target* t, uint8_t subtype, void* body, size_t len) {
  if (t->device) t->device->PutMsg(incoming_queue, DRAVEX_MSGTYPE_CMD, subtype, body, len, NULL);
}

void PeriodicCmd::PublishEmptyOpaque() {
  dravex_opaque_data_t empty;
  memset(&empty, 0, sizeof empty);
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE, &empty);
}

void PeriodicCmd::Main() {
  StartCycle();
  // The loop has no exit condition; it ends when the worker is stopped.
  for (;;) {
    // Queued messages run before the send, so a change they make goes out in the same cycle.
    ProcessMessages();
    SendCommand();
    PublishState();
    PauseProcessing(this, pause);
  }
}
