// A plug-in driver library for the loader's tests.
#include "dravex/driver.h"
#include "dravex/drivertable.h"

namespace {

class PluginProbe : public Driver {
 public:
  PluginProbe(ConfigFile* cf, int section)
      : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_OPAQUE_CODE) {}
};

Driver* PluginProbe_Init(ConfigFile* cf, int section) { return new PluginProbe(cf, section); }

}  // namespace

// C linkage keeps the symbol name unmangled, so a loader can look it up by name; the factory goes
// into the table the caller passes.
extern "C" int dravex_driver_init(DriverTable* table) {
  table->AddDriver("pluginprobe", PluginProbe_Init);
  return 0;
}
