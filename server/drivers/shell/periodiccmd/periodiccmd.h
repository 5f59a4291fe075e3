// PeriodicCmd: the base of the drivers that send one configured command to
// another device over and over, from a worker thread of their own ("velcmd",
// "opaquecmd", "diocmd", "speechcmd", "gripcmd").
//
// The driver provides a device only so that it can be subscribed and so
// started: the first subscription starts the worker, which subscribes to the
// target device (MainSetup), sends its start-up requests (StartCycle) and
// then cycles: run the queued messages, send the command, publish on the
// provided device, pause. The pause waits on the driver's queue, so messages
// are run while it lasts and a stop ends it at once. The last unsubscription
// stops the worker, which unsubscribes from the target (MainQuit).
#ifndef DRAVEX_DRIVERS_PERIODICCMD_H
#define DRAVEX_DRIVERS_PERIODICCMD_H

#include <stddef.h>
#include <stdint.h>

#include "dravex/device.h"
#include "dravex/driver.h"

class ConfigFile;

class PeriodicCmd : public ThreadedDriver {
 public:
  ~PeriodicCmd() override;

  // A message without header is an error; data of the target without body
  // are an error ("NULL <kind> data"), with body they are ignored. -1 for
  // everything else.
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  void Main() override;
  // Subscribes to the target, when there is one.
  int MainSetup() override;
  void MainQuit() override;

 protected:
  // A device the driver sends to and subscribes to.
  struct Target {
    explicit Target(const char* kind) : kind(kind) {}
    const char* kind;  // its interface's name in the texts ("position2d")
    dravex_devaddr_t addr{};
    Device* device = NULL;
    bool used = false;
  };

  // Reads the "provides" entry of interface provided_code and adds it; the
  // driver's error is set when that fails.
  PeriodicCmd(ConfigFile* cf, int section, int provided_code);

  // Reads the "requires" entry of interface interf into t. When there is
  // none, missing (a whole line) is printed as an error and the driver's
  // error set; with missing NULL the target is optional. False when t is
  // not used.
  bool ReadTarget(ConfigFile* cf, int section, int interf, Target* t,
                  const char* missing);
  // A pause of "sleep_nsec" nanoseconds, which must be above 0.
  bool ReadNsecPause(ConfigFile* cf, int section);
  // A pause of "sleep_sec" seconds plus "sleep_nsec" nanoseconds (by
  // default 0.1 s without sleep_sec); neither may be negative, both 0 is no
  // pause at all.
  bool ReadSecNsecPause(ConfigFile* cf, int section);

  int SubscribeTarget(Target* t);
  void UnsubscribeTarget(Target* t);
  bool IsDataFrom(dravex_msghdr_t* hdr, const Target& t) const;

  // A request sent to t from the worker, waiting for its answer; false when
  // it is refused or not answered, after the warning "failed to send
  // <what>request on <kind> interface" (what: "power " or ""). The
  // acknowledgement is discarded.
  bool StartupRequest(Target* t, uint8_t subtype, void* body, size_t len,
                      const char* what);
  // A command to t, when it is subscribed.
  void Command(Target* t, uint8_t subtype, void* body, size_t len);
  // The empty opaque record on the provided device.
  void PublishEmptyOpaque();

  // Once at every start of the worker, before the first cycle.
  virtual void StartCycle() {}
  // The cycle's command and its publication.
  virtual void SendCommand() = 0;
  virtual void PublishState() { PublishEmptyOpaque(); }

  Target target;

 private:
  double pause;  // seconds; 0 or less: none
};

#endif
