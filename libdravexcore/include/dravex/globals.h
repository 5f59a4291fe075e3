// The process globals of the server side. dravex_globals_init creates them
// before anything else; dravex_globals_fini releases them last (the device
// table first, which stops and deletes every driver).
#ifndef DRAVEX_GLOBALS_H
#define DRAVEX_GLOBALS_H

#include <atomic>

class DeviceTable;
class DriverTable;
class FileWatcher;
class DravexTime;

extern DeviceTable* deviceTable;
extern DriverTable* driverTable;
extern FileWatcher* fileWatcher;
// The clock every message is stamped with (the wall clock unless replaced).
extern DravexTime* GlobalTime;

// Set by the server's signal handler; the main loop runs while it is false.
extern std::atomic<bool> dravex_quit;
// Option -q: drivers print less at start.
extern bool dravex_quiet_startup;
extern int dravex_argc;
extern char** dravex_argv;
// The version text that follows "Dravex v." in the banner.
extern const char dravexversion[];

// Creates whichever globals do not exist yet.
void dravex_globals_init();
// Releases them and sets them to NULL.
void dravex_globals_fini();

#endif
