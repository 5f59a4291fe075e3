// The table of every device of the server (global deviceTable). It owns the
// drivers: deleting the table stops and deletes each of them once.
#ifndef DRAVEX_DEVICETABLE_H
#define DRAVEX_DEVICETABLE_H

#include <mutex>
#include <vector>

#include "dravex/device.h"

// Creates the driver for a device of another server (the server installs
// the transport's factory); NULL when it cannot.
typedef Driver* (*dravex_remote_driver_fn_t)(dravex_devaddr_t addr, void* arg);

class DeviceTable {
 public:
  DeviceTable();
  ~DeviceTable();
  DeviceTable(const DeviceTable&) = delete;
  DeviceTable& operator=(const DeviceTable&) = delete;

  int Size() { return numdevices; }

  // Enters a device served by driver; NULL when the address is taken.
  // have_lock: the caller already holds the table's lock.
  Device* AddDevice(dravex_devaddr_t addr, Driver* driver, bool have_lock = false);
  // The device of addr, or NULL. With lookup_remote, an address that is not
  // in the table is handed to the remote-driver factory, whose driver then
  // serves it under the driver name "remote"; never an address of this
  // server's own host and port (IsOwnAddress), which would be a connection
  // to itself.
  Device* GetDevice(dravex_devaddr_t addr, bool lookup_remote = true);
  // Removes (and deletes) every device served by driver; the driver itself
  // stays the caller's. Returns the number removed.
  int RemoveDevices(Driver* driver);

  Device* GetFirstDevice() { return head; }
  Device* GetNextDevice(Device* d) { return d->next; }

  // Update() of every driver once; drivers without a thread run only here.
  void UpdateDevices();
  // Subscribe and unsubscribe the devices of always-on drivers; 0 on
  // success.
  int StartAlwaysonDrivers();
  int StopAlwaysonDrivers();

  void SetRemoteDriverFn(dravex_remote_driver_fn_t fn, void* arg);

  // Whether addr names this server: the host and port of a device served
  // here (not through a remote driver).
  bool IsOwnAddress(dravex_devaddr_t addr);

 private:
  // Distinct drivers in table order.
  std::vector<Driver*> Drivers();
  void RebuildDrivers();

  std::recursive_mutex mutex_;
  Device* head;
  int numdevices;
  dravex_remote_driver_fn_t remote_fn_;
  void* remote_arg_;
  // Distinct drivers in table order, kept with the devices, and the copy
  // that one UpdateDevices pass runs (reused: no allocation per pass).
  std::vector<Driver*> drivers_;
  std::vector<Driver*> update_pass_;
};

#endif
