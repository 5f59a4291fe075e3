/*
 * Keeps the server's devices in a linked list, in the order they were added, and derives from it a
 * list of distinct drivers. Lookups walk the list and, for an address of another server, can have
 * a remote driver made on demand. The recursive table mutex guards both lists; a driver's own
 * mutex is taken inside it to change that driver's device list. Calls into drivers that update,
 * subscribe or stop them work from a copy, after the table mutex is released.
 */
#include "dravex/devicetable.h"

#include <string.h>

#include <algorithm>

#include "dravex/driver.h"

DeviceTable::DeviceTable()
    : head(nullptr), numdevices(0), remote_fn_(nullptr), remote_arg_(nullptr) {}

DeviceTable::~DeviceTable() {
  std::vector<Driver*> drivers = Drivers();
  // Stop every driver while all devices still exist (a stopping worker may
  // unsubscribe from the devices it uses), users before what they use as
  // configuration files usually list them.
  for (auto it = drivers.rbegin(); it != drivers.rend(); ++it) (*it)->Terminate();
  {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    Device* d = head;
    for (Driver* drv : drivers) {
      pthread_mutex_lock(&drv->driver_mutex);
      // Emptied before the devices are deleted, so no driver is left with pointers to freed
      // devices.
      drv->devices_.clear();
      pthread_mutex_unlock(&drv->driver_mutex);
    }
    while (d) {
      Device* next = d->next;
      delete d;
      d = next;
    }
    head = nullptr;
    numdevices = 0;
    drivers_.clear();
  }
  for (Driver* drv : drivers) delete drv;
}

// Returns a copy, so the caller can walk it without the lock.
std::vector<Driver*> DeviceTable::Drivers() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  return drivers_;
}

// The caller must hold mutex_. Devices owned by X, Y, X give the list X, Y: the order follows each
// driver's first device.
void DeviceTable::RebuildDrivers() {
  drivers_.clear();
  for (Device* d = head; d; d = d->next)
    if (d->driver && std::find(drivers_.begin(), drivers_.end(), d->driver) == drivers_.end())
      drivers_.push_back(d->driver);
}

bool DeviceTable::IsOwnAddress(dravex_devaddr_t addr) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  for (Device* d = head; d; d = d->next) {
    // A remote device carries another server's address and would make that server look like this
    // one.
    if (d->remote_) continue;
    dravex_devaddr_t a = d->addr;
    a.interf = addr.interf;
    a.index = addr.index;
    if (Device::MatchDeviceAddress(a, addr)) return true;
  }
  return false;
}

// The table owns the new device. A matching address returns null and changes nothing.
Device* DeviceTable::AddDevice(dravex_devaddr_t addr, Driver* driver,
                               bool have_lock) {
  // The lock is recursive, so a caller that holds it may take it again.
  (void)have_lock;
  std::lock_guard<std::recursive_mutex> g(mutex_);
  Device* last = nullptr;
  for (Device* d = head; d; d = d->next) {
    if (Device::MatchDeviceAddress(d->addr, addr)) return nullptr;
    last = d;
  }
  Device* dev = new Device(addr, driver);
  if (last)
    last->next = dev;
  else
    head = dev;
  numdevices++;
  RebuildDrivers();
  if (driver) {
    pthread_mutex_lock(&driver->driver_mutex);
    driver->devices_.push_back(dev);
    pthread_mutex_unlock(&driver->driver_mutex);
  }
  return dev;
}

Device* DeviceTable::GetDevice(dravex_devaddr_t addr, bool lookup_remote) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  for (Device* d = head; d; d = d->next)
    if (Device::MatchDeviceAddress(d->addr, addr)) return d;
  if (!lookup_remote || !remote_fn_) return nullptr;
  if (IsOwnAddress(addr)) return nullptr;

  Driver* remote = remote_fn_(addr, remote_arg_);
  if (!remote) return nullptr;
  Device* dev = AddDevice(addr, remote, true);
  // The lock has been held since the search above, so a duplicate can only have been added during
  // the remote_fn_ call.
  if (!dev) {
    delete remote;
    return nullptr;
  }
  // The constructor zeroed the buffer, so its last byte stays a terminator.
  strncpy(dev->driver_name, "remote", sizeof dev->driver_name - 1);
  dev->remote_ = true;
  return dev;
}

// Deletes the devices but not the driver, and returns how many went.
int DeviceTable::RemoveDevices(Driver* driver) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  int removed = 0;
  // Pointing at the link instead of the device lets the head be removed like any other.
  Device** link = &head;
  while (*link) {
    Device* d = *link;
    if (d->driver == driver) {
      *link = d->next;
      if (driver) {
        pthread_mutex_lock(&driver->driver_mutex);
        auto& own = driver->devices_;
        own.erase(std::remove(own.begin(), own.end(), d), own.end());
        pthread_mutex_unlock(&driver->driver_mutex);
      }
      delete d;
      numdevices--;
      removed++;
    } else {
      link = &d->next;
    }
  }
  if (removed) RebuildDrivers();
  return removed;
}

void DeviceTable::UpdateDevices() {
  // Without the table lock: drivers look devices up from their threads
  // while these run. Only the main loop runs passes.
  {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    update_pass_.assign(drivers_.begin(), drivers_.end());
  }
  for (Driver* d : update_pass_) d->Update();
}

int DeviceTable::StartAlwaysonDrivers() {
  std::vector<Device*> devices;
  {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    for (Device* d = head; d; d = d->next)
      if (d->driver && d->driver->alwayson && !d->alwayson_subscribed_)
        devices.push_back(d);
  }
  for (Device* d : devices) {
    QueuePointer none;
    // Goes straight to the driver because Device::Subscribe refuses an empty queue. A result of 1
    // means trying the form that takes only the address.
    int ret = d->driver->Subscribe(none, d->addr);
    if (ret == 1) ret = d->driver->Subscribe(d->addr);
    // Devices already subscribed stay marked, so another call resumes with the rest.
    if (ret != 0) return -1;
    d->alwayson_subscribed_ = true;
  }
  return 0;
}

int DeviceTable::StopAlwaysonDrivers() {
  std::vector<Device*> devices;
  {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    for (Device* d = head; d; d = d->next)
      if (d->alwayson_subscribed_) devices.push_back(d);
  }
  int result = 0;
  for (Device* d : devices) {
    // Cleared before the attempt, so a device whose unsubscribe fails is not tried again by a
    // later stop; the others are still handled.
    d->alwayson_subscribed_ = false;
    QueuePointer none;
    int ret = d->driver->Unsubscribe(none, d->addr);
    if (ret == 1) ret = d->driver->Unsubscribe(d->addr);
    if (ret != 0) result = -1;
  }
  return result;
}

// A null fn turns remote lookup off.
void DeviceTable::SetRemoteDriverFn(dravex_remote_driver_fn_t fn, void* arg) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  remote_fn_ = fn;
  remote_arg_ = arg;
}
