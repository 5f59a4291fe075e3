// The driver table: driver names and the factories that make them (global
// driverTable). Filled at start-up by dravex_register_drivers and by the
// entry functions of plug-in libraries; the configuration parser makes each
// driver block's driver through it.
#ifndef DRAVEX_DRIVERTABLE_H
#define DRAVEX_DRIVERTABLE_H

class ConfigFile;
class Driver;

// Makes the driver of configuration section `section`; returns it also when
// its construction failed (the caller reads its error code).
typedef Driver* (*DriverInitFn)(ConfigFile* cf, int section);

#define DRAVEX_MAX_DRIVER_NAME 64

class DriverEntry {
 public:
  DriverEntry();
  DriverInitFn factory;
  char name[DRAVEX_MAX_DRIVER_NAME];
  DriverEntry* next;
};

class DriverTable {
 public:
  DriverTable();
  ~DriverTable();
  DriverTable(const DriverTable&) = delete;
  DriverTable& operator=(const DriverTable&) = delete;

  // Adds name (at most 63 characters are kept) or, when it is registered
  // already, replaces its factory in place. Returns 0.
  int AddDriver(const char* name, DriverInitFn factory);
  // Exact, case-sensitive match; NULL when none.
  DriverEntry* GetDriverEntry(const char* name);
  // The i-th name in registration order, NULL past the end.
  const char* GetDriverName(int i);
  // A new array of Size() pointers to the names in byte order; the caller
  // frees the array, not the names.
  char** SortDrivers();
  int Size() { return numdrivers; }

 private:
  DriverEntry* first_entry;
  int numdrivers;
};

// Registers every driver compiled into the server, in their fixed order.
void dravex_register_drivers();

// The entry function a plug-in driver library exports.
extern "C" {
typedef int (*dravex_driver_init_fn_t)(DriverTable* table);
}

#endif
