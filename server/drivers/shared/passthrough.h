// PassThrough: the part of a driver that stands between clients and one
// underlying device of the interface it provides itself (a safety stop in
// front of a base, a watchdog), passing everything through except what the
// driver holds back.
//
// It reads the "requires" entry, subscribes the driver's queue to the
// device on set-up (refusing the driver's own device) and unsubscribes on
// shut-down. Requests to the provided device go to the underlying one whole
// through a RequestRelay: one at a time, each answer back to its own
// requester re-addressed to the provided device, and a request the device
// leaves unanswered refused after the relay's time-out, so the driver goes
// on handling data and commands while a request waits. Data of the device
// are republished under the provided address; commands that the driver lets
// through go on unchanged; Stop sends the zero velocity command.
//
// Everything runs in the owning driver's thread (the main loop for a driver
// without one); nothing here takes a lock.
#ifndef DRAVEX_DRIVERS_PASSTHROUGH_H
#define DRAVEX_DRIVERS_PASSTHROUGH_H

#include <stdint.h>

#include "dravex/catalogue.h"
#include "dravex/device.h"
#include "dravex/driver.h"
#include "dravex/error.h"
#include "dravex/requestrelay.h"

class ConfigFile;

// A required device whose data the driver's queue takes while the driver is
// set up (the laser or bumpers a guard watches, the underlying device).
class WatchedDevice {
 public:
  explicit WatchedDevice(Driver* owner);

  // The section's "requires" entry of interface interf with that key (NULL:
  // the unlabelled one); false when there is none.
  bool ReadRequired(ConfigFile* cf, int section, int interf, const char* key = NULL);
  const dravex_devaddr_t& Addr() const { return addr_; }
  // The device while the driver is set up, NULL otherwise.
  Device* Dev() const { return device_; }

  // Subscribes the owner's queue to the device. -1 after "error   : unable
  // to locate suitable <kind> device" or "error   : unable to subscribe to
  // <kind> device".
  int Subscribe(const char* kind);
  void Unsubscribe();

  // A message from the device.
  bool From(const dravex_msghdr_t* hdr) const;

 protected:
  Driver* owner_;
  dravex_devaddr_t addr_;
  Device* device_ = nullptr;
};

class PassThrough : public WatchedDevice {
 public:
  explicit PassThrough(Driver* owner);

  // Subscribes as WatchedDevice does, after "error   : attempt to subscribe
  // to self" (-1) when the device is own, the owner's provided one.
  int Subscribe(const dravex_devaddr_t& own, const char* kind);
  // Refuses the requests still waiting for the device and unsubscribes.
  void Unsubscribe();

  // A request of a client to the provided device, relayed whole (refused
  // when the driver is not set up).
  void Relay(QueuePointer& requester, dravex_msghdr_t* hdr, void* data);
  // An acknowledgement or refusal of the device, claimed by the relay.
  RequestRelay::AnswerKind HandleAnswer(dravex_msghdr_t* hdr, void* data);
  // Refuses the request being served when the device took too long; true
  // when it did so. Called every cycle.
  bool CheckTimeout();

  // Data of the device to the subscribers of own, with the data's own time
  // stamp, or the global clock's when restamp.
  void Republish(const dravex_devaddr_t& own, dravex_msghdr_t* hdr, void* data,
                 bool restamp = false);
  // A command the driver lets through, to the device unchanged (nothing
  // while not set up).
  void PassCommand(dravex_msghdr_t* hdr, void* data);
  // A velocity command to the device.
  void SendVelocity(double vx, double vy, double va, uint8_t state);
  // The stop: a velocity command with every field 0.
  void Stop() { SendVelocity(0, 0, 0, 0); }

  RequestRelay& Requests() { return relay_; }

 private:
  RequestRelay relay_;
};

// The body of a message as a whole record of type T; NULL after "warning :
// <what> without its record; dropped" when it is missing or short.
template <class T>
T* WholeRecord(const dravex_msghdr_t* hdr, void* data, const char* what) {
  T* r = RecordOf<T>(hdr, data);
  if (!r) DRAVEX_WARN("warning : %s without its record; dropped\n", what);
  return r;
}

#endif
