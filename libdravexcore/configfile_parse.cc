// Turning the blocks of a parsed configuration into interfaces and drivers.
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/plugins.h"

bool ConfigFile::ParseAllInterfaces() {
  itable_init();
  for (int s = 1; s < GetSectionCount(); s++) {
    const char* type = GetSectionType(s);
    if (!type || strcmp(type, "interface") != 0) continue;
    const char* name = ReadString(s, "name", nullptr);
    int code = ReadInt(s, "code", -1);
    const char* plugin = ReadString(s, "plugin", nullptr);
    if (!name || !*name || code < 0 || code > 0xFFFE) {
      DRAVEX_ERROR("error   : %s:%d: an interface block needs a name and a code "
                   "from 0 to 65534\n",
                   GetFilename(), GetSectionLine(s));
      return false;
    }
    if (plugin && !dravex_load_interface_plugin(plugin, this)) {
      DRAVEX_ERROR("error   : %s:%d: failed to load interface plugin %s\n",
                   GetFilename(), GetSectionLine(s), plugin);
      return false;
    }
    dravex_interface_record_t known;
    if (lookup_interface_code(code, &known) == 0 && known.interf != DRAVEX_NOINTERF_CODE) {
      if (strcmp(known.name, name) == 0) continue;
      DRAVEX_ERROR("error   : %s:%d: interface code %d is taken by %s\n",
                   GetFilename(), GetSectionLine(s), code, known.name);
      return false;
    }
    if (itable_add(name, (unsigned)code, 1) != 0) {
      DRAVEX_ERROR("error   : %s:%d: failed to add interface %s\n", GetFilename(),
                   GetSectionLine(s), name);
      return false;
    }
  }
  return true;
}

bool ConfigFile::ParseAllDrivers() {
  if (!driverTable || !deviceTable) {
    DRAVEX_ERROR("error   : the driver and device tables do not exist\n");
    return false;
  }
  for (int s = 1; s < GetSectionCount(); s++) {
    const char* type = GetSectionType(s);
    if (!type || strcmp(type, "driver") != 0) continue;
    const char* name = ReadString(s, "name", nullptr);
    if (!name || !*name) {
      DRAVEX_ERROR("error   : %s:%d: a driver block needs a name\n", GetFilename(),
                   GetSectionLine(s));
      return false;
    }
    const char* plugin = ReadString(s, "plugin", nullptr);
    if (plugin && !dravex_load_driver_plugin(plugin, this, driverTable)) {
      DRAVEX_ERROR("error   : %s:%d: failed to load plugin %s for driver %s\n",
                   GetFilename(), GetSectionLine(s), plugin, name);
      return false;
    }
    DriverEntry* entry = driverTable->GetDriverEntry(name);
    if (!entry || !entry->factory) {
      DRAVEX_ERROR("error   : %s:%d: no driver named \"%s\"\n", GetFilename(),
                   GetSectionLine(s), name);
      return false;
    }
    Driver* driver = entry->factory(this, s);
    if (!driver) {
      DRAVEX_ERROR("error   : %s:%d: driver \"%s\" could not be made\n",
                   GetFilename(), GetSectionLine(s), name);
      return false;
    }
    if (driver->GetError() != 0) {
      DRAVEX_ERROR("error   : %s:%d: driver \"%s\" failed to initialise\n",
                   GetFilename(), GetSectionLine(s), name);
      // Its devices leave the table with it.
      delete driver;
      return false;
    }
    driver->alwayson = ReadBool(s, "alwayson", false);
    for (Device* d = deviceTable->GetFirstDevice(); d; d = deviceTable->GetNextDevice(d)) {
      if (d->driver == driver && d->driver_name[0] == '\0') {
        strncpy(d->driver_name, name, sizeof d->driver_name - 1);
        d->driver_name[sizeof d->driver_name - 1] = '\0';
      }
    }
  }
  return true;
}
