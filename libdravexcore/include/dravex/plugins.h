// Loading plug-in libraries named by the configuration file.
//
// A name with a slash is a path: an absolute one is used as it is, a
// relative one is taken from the configuration file's directory. A bare name
// ("exampledriver", "libexampledriver" or "libexampledriver.so") is looked
// for as lib<name>.so in the configuration file's directory, then the
// install directory, then each absolute directory of DRAVEX_PLUGIN_PATH
// (colon-separated). The working directory is never searched. Libraries stay
// loaded for the life of the process and are initialised once.
#ifndef DRAVEX_PLUGINS_H
#define DRAVEX_PLUGINS_H

class ConfigFile;
class DriverTable;

// Loads a driver library and lets its dravex_driver_init register its
// drivers in table. cf gives the configuration file's directory (NULL: none).
// False, after an error line, when the library cannot be found or loaded,
// has no entry function or its entry function fails.
bool dravex_load_driver_plugin(const char* name, ConfigFile* cf, DriverTable* table);

// Loads an interface library; what it registers when loaded (the codec of
// its interface) is then available. False, after an error line, when it
// cannot be found or loaded.
bool dravex_load_interface_plugin(const char* name, ConfigFile* cf);

// A table that goes away: libraries named again later register their drivers
// in the next table.
void dravex_plugins_forget_table(const DriverTable* table);

#endif
