/*
 * Holds the process-wide clock, watcher and tables, created by dravex_globals_init and deleted by
 * dravex_globals_fini.
 */
#include "dravex/globals.h"

#include "dravex/clock.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/filewatcher.h"

DeviceTable* deviceTable = nullptr;
DriverTable* driverTable = nullptr;
FileWatcher* fileWatcher = nullptr;
DravexTime* GlobalTime = nullptr;

std::atomic<bool> dravex_quit{false};
bool dravex_quiet_startup = false;
int dravex_argc = 0;
char** dravex_argv = nullptr;
const char dravexversion[] = "3.0.2";

// Fills in only null pointers, so a clock set beforehand is kept and a second call changes
// nothing.
void dravex_globals_init() {
  if (!GlobalTime) GlobalTime = new WallclockTime;
  if (!fileWatcher) fileWatcher = new FileWatcher;
  if (!driverTable) driverTable = new DriverTable;
  if (!deviceTable) deviceTable = new DeviceTable;
}

void dravex_globals_fini() {
  // Drivers go first: their threads may still publish and read the clock.
  delete deviceTable;
  deviceTable = nullptr;
  delete driverTable;
  driverTable = nullptr;
  delete fileWatcher;
  // Null again, so Driver::AddFileWatch returns -1 and a later init can start afresh.
  fileWatcher = nullptr;
  delete GlobalTime;
  GlobalTime = nullptr;
}
