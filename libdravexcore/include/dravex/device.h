// A device: one address served by one driver, with the queues subscribed to
// it. Commands and requests reach the driver through its PutMsg forms; the
// driver's broadcasts reach every subscribed queue.
#ifndef DRAVEX_DEVICE_H
#define DRAVEX_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "dravex/dravex.h"
#include "dravex/message.h"

class Driver;

// How long Request waits for an answer, in seconds.
#define DRAVEX_REQUEST_TIMEOUT 5.0

class Device {
 public:
  Device(dravex_devaddr_t addr, Driver* driver);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Adds q to the subscribers and subscribes the driver (its queue form,
  // then, when that returns 1, its counting form: Setup on the first). The
  // driver's result is returned; on failure q is not kept.
  int Subscribe(QueuePointer& q);
  // Only a queue that subscribed can unsubscribe: any other returns -1 and
  // leaves the driver alone. One subscription of q is released per call.
  int Unsubscribe(QueuePointer& q);

  // A command or request to the driver, addressed to this device; answers
  // go to reply. The time stamp is the current time when timestamp is NULL.
  void PutMsg(QueuePointer& reply, uint8_t type, uint8_t subtype, void* data,
              size_t len, double* timestamp);
  // A ready message (type, subtype, time stamp and body of hdr) to the
  // driver, re-addressed to this device.
  void PutMsg(QueuePointer& reply, dravex_msghdr_t* hdr, void* data,
              bool copy);

  // Sends a request and waits up to DRAVEX_REQUEST_TIMEOUT seconds for its
  // answer, on a reply queue of its own (so nothing queued for the caller is
  // consumed; reply is not used). Returns the acknowledgement, which the
  // caller deletes, or NULL on a refusal or a time-out. threaded is false
  // for a caller in the server's main thread: the driver is then run from
  // here while waiting, since the main loop cannot run it.
  Message* Request(QueuePointer& reply, uint8_t type, uint8_t subtype,
                   void* data, size_t len, double* timestamp,
                   bool threaded = true);

  // Equal robot, interface and index, and equal hosts or one host 0 and the
  // other 127.0.0.1.
  static bool MatchDeviceAddress(dravex_devaddr_t a, dravex_devaddr_t b);
  // addr as "host:port:interface:index" for diagnostics.
  static void AddressText(const dravex_devaddr_t& addr, char* buf, size_t len);

  Device* next;
  dravex_devaddr_t addr;
  char driver_name[64];
  Driver* driver;
  // Subscribed queues (a null entry is a free slot), guarded by the
  // device's queue lock (LockQueues); a broadcast holds it, inside the
  // driver's lock, while it pushes.
  QueuePointer* queues;
  unsigned int len;

  void LockQueues() { queues_mutex_.lock(); }
  void UnlockQueues() { queues_mutex_.unlock(); }

 private:
  friend class DeviceTable;
  bool alwayson_subscribed_ = false;
  // Served by a driver the table made for a device of another server.
  bool remote_ = false;
  // Its own lock, not the driver's: subscribing never waits for a worker
  // that holds its driver lock most of the time.
  std::mutex queues_mutex_;
};

#endif
