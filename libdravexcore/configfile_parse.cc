// Turning the blocks of a parsed configuration into interfaces and drivers.
#include <string.h>

#include <string>
#include <vector>

#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/plugins.h"

// Blocks are taken in section order, and the first bad one ends the parse with false while
// interfaces added before it stay in the table. Section 0 is passed over, as in the other loops
// over sections here.
bool ConfigFile::ParseAllInterfaces() {
  itable_init();
  for (int s = 1; s < GetSectionCount(); s++) {
    const char* type = GetSectionType(s);
    if (!type || strcmp(type, "interface") != 0) continue;
    const char* name = ReadString(s, "name", nullptr);
    int code = ReadInt(s, "code", -1);
    const char* plugin = ReadString(s, "plugin", nullptr);
    // A missing code reads as -1 and fails the same test as a negative one. The upper bound 0xFFFE
    // is 65534, so 65535 is refused.
    if (!name || !*name || code < 0 || code > 0xFFFE) {
      DRAVEX_ERROR("error   : %s:%d: an interface block needs a name and a code "
                   "from 0 to 65534\n",
                   GetFilename(), GetSectionLine(s));
      return false;
    }
    // Loading comes before the table lookup, so an interface that a plugin registers itself is
    // seen there and not added a second time.
    if (plugin && !dravex_load_interface_plugin(plugin, this)) {
      DRAVEX_ERROR("error   : %s:%d: failed to load interface plugin %s\n",
                   GetFilename(), GetSectionLine(s), plugin);
      return false;
    }
    dravex_interface_record_t known;
    if (lookup_interface_code(code, &known) == 0 && known.interf != DRAVEX_NOINTERF_CODE) {
      // The same code under the same name counts as already defined, so a repeated block is
      // accepted; a different name for a taken code is an error.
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

namespace {

// Keeps the entry's own line beside its address, so that a message can point at the entry instead
// of at the start of its block.
struct Entry {
  dravex_devaddr_t addr;
  int line;
};

// The "provides" and "requires" entries of one driver block.
struct Block {
  int section;
  const char* name;
  // The trailing underscore is needed because requires is a keyword from C++20 on.
  std::vector<Entry> provides, requires_;
};

std::vector<Entry> ReadEntries(ConfigFile* cf, int s, const char* list) {
  // Two passes: this call has no arrays to fill and gives the count that sizes them, the second
  // fills them. A count of zero or less gives an empty list, so callers need no separate error
  // path.
  int n = cf->ReadDeviceAddrList(s, list, nullptr, nullptr, nullptr, 1 << 16);
  if (n <= 0) return {};
  std::vector<dravex_devaddr_t> addrs((size_t)n);
  std::vector<int> lines((size_t)n);
  n = cf->ReadDeviceAddrList(s, list, addrs.data(), nullptr, lines.data(), n);
  std::vector<Entry> out;
  for (int i = 0; i < n; i++) out.push_back({addrs[(size_t)i], lines[(size_t)i]});
  return out;
}

// Leaves out host and robot, so index 2 of an interface reads as its name followed by ":2".
std::string ShortName(const dravex_devaddr_t& a) {
  return std::string(interf_to_str(a.interf)) + ":" + std::to_string(a.index);
}

// The block that provides addr, or -1.
int Provider(const std::vector<Block>& blocks, const dravex_devaddr_t& addr) {
  // Blocks are searched in file order and the first match wins if two blocks list the same
  // address.
  for (size_t t = 0; t < blocks.size(); t++)
    for (const Entry& p : blocks[t].provides)
      if (Device::MatchDeviceAddress(p.addr, addr)) return (int)t;
  return -1;
}

// Whether addr names this server: the host and port of a device it provides.
bool OwnAddress(const std::vector<Block>& blocks, dravex_devaddr_t addr) {
  for (const Block& b : blocks) {
    for (const Entry& p : b.provides) {
      dravex_devaddr_t a = p.addr;
      // Taking interface and index from addr makes those two comparisons succeed, so the match
      // depends on host and robot alone, including its rule that host 0 and loopback are equal.
      a.interf = addr.interf;
      a.index = addr.index;
      if (Device::MatchDeviceAddress(a, addr)) return true;
    }
  }
  return false;
}

// Follows the requirements from block b; true when a cycle is found, with
// its blocks and the entries between them in path.
bool FindCycle(const std::vector<Block>& blocks, int b, std::vector<int>& colour,
               std::vector<std::pair<int, const Entry*>>& path) {
  // Colours: 0 is not visited, 1 is on the path being followed, 2 is finished with no cycle found
  // from it.
  colour[(size_t)b] = 1;
  for (const Entry& r : blocks[(size_t)b].requires_) {
    int t = Provider(blocks, r.addr);
    // No driver block provides this address, so it cannot be part of a cycle among them.
    if (t < 0) continue;
    path.push_back({b, &r});
    // A block of colour 1 has already pushed its own step onto path, so the search for t below
    // ends inside the vector. A block that requires its own device is caught here too, with t
    // equal to b.
    if (colour[(size_t)t] == 1) {
      // Keep only the cycle itself.
      size_t first = 0;
      while (path[first].first != t) first++;
      // With steps A to B, B to C and C to B, t is B and first is 1: the step from A is dropped
      // and the two steps of the loop remain.
      path.erase(path.begin(), path.begin() + (long)first);
      return true;
    }
    if (colour[(size_t)t] == 0 && FindCycle(blocks, t, colour, path)) return true;
    path.pop_back();
  }
  // Later walks skip this block, so shared requirements are followed once.
  colour[(size_t)b] = 2;
  return false;
}

}  // namespace

// Works on the configuration text alone, before any driver is made, so a refusal here leaves
// nothing to undo. The blocks vector must not change once the walk starts, because path holds
// pointers to its entries.
bool ConfigFile::CheckRequirements() {
  std::vector<Block> blocks;
  for (int s = 1; s < GetSectionCount(); s++) {
    const char* type = GetSectionType(s);
    if (!type || strcmp(type, "driver") != 0) continue;
    // The empty default keeps the name usable in messages; ParseAllDrivers refuses a nameless
    // block later.
    const char* name = ReadString(s, "name", "");
    blocks.push_back({s, name, ReadEntries(this, s, "provides"), ReadEntries(this, s, "requires")});
  }
  // A device of this server's own host and port must be provided here: the
  // server would otherwise try to reach it as a client of itself.
  for (const Block& b : blocks) {
    for (const Entry& r : b.requires_) {
      // Requirements met here pass, and so do those on another host or port, which are left to the
      // remote lookup of the device table.
      if (Provider(blocks, r.addr) >= 0 || !OwnAddress(blocks, r.addr)) continue;
      char text[96];
      Device::AddressText(r.addr, text, sizeof text);
      DRAVEX_ERROR("error   : %s:%d: driver \"%s\" requires %s (%s), which no driver "
                   "of this server provides\n",
                   GetFilename(), GetSectionLine(b.section), b.name,
                   ShortName(r.addr).c_str(), text);
      return false;
    }
  }
  // A driver that requires, through others, a device of its own would wait
  // for itself on its first subscription.
  std::vector<int> colour(blocks.size(), 0);
  for (size_t b = 0; b < blocks.size(); b++) {
    std::vector<std::pair<int, const Entry*>> path;
    // Colours carry over from one start to the next while path starts empty, so blocks reached
    // earlier are not walked again.
    if (colour[b] != 0 || !FindCycle(blocks, (int)b, colour, path)) continue;
    std::string text;
    for (size_t i = 0; i < path.size(); i++) {
      const Block& from = blocks[(size_t)path[i].first];
      const Entry& r = *path[i].second;
      // Provider cannot return -1 here, since FindCycle pushes only steps whose provider it found
      // in these same blocks.
      const Block& to = blocks[(size_t)Provider(blocks, r.addr)];
      text += (i == 0 ? "" : ", which ");
      text += std::string(i == 0 ? from.name : "") +
              (i == 0 ? " (line " + std::to_string(GetSectionLine(from.section)) + ") " : "") +
              "requires " + ShortName(r.addr) + " of " + to.name + " (line " +
              std::to_string(GetSectionLine(to.section)) + ")";
    }
    DRAVEX_ERROR("error   : %s:%d: the requirements form a cycle: %s\n", GetFilename(),
                 GetSectionLine(blocks[(size_t)path[0].first].section), text.c_str());
    return false;
  }
  return true;
}

// Makes the drivers in section order and stops at the first failure. Drivers made before it stay
// in the device table, which deletes them when it is destroyed.
bool ConfigFile::ParseAllDrivers() {
  if (!driverTable || !deviceTable) {
    DRAVEX_ERROR("error   : the driver and device tables do not exist\n");
    return false;
  }
  if (!CheckRequirements()) return false;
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
    // Looked up only after the plugin has loaded, since the plugin is handed driverTable and may
    // add the entry.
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
    // A factory can return a driver that failed while being built, so a non-null pointer is not
    // enough.
    if (driver->GetError() != 0) {
      std::string reason = driver->GetErrorReason();
      if (reason.empty()) reason = "error " + std::to_string(driver->GetError());
      DRAVEX_ERROR("error   : %s:%d: driver \"%s\" failed to initialise: %s\n",
                   GetFilename(), GetSectionLine(s), name, reason.c_str());
      // Its devices leave the table with it.
      driver->Terminate();
      delete driver;
      return false;
    }
    // Must be set before DeviceTable::StartAlwaysonDrivers runs, which reads it through each
    // device.
    driver->alwayson = ReadBool(s, "alwayson", false);
    int provided = 0;
    for (Device* d = deviceTable->GetFirstDevice(); d; d = deviceTable->GetNextDevice(d)) {
      // Devices are matched by their driver pointer, so the count reflects what the driver really
      // added, not what its block lists.
      if (d->driver != driver) continue;
      provided++;
      if (d->driver_name[0] == '\0') {
        // strncpy writes no terminator when the name fills the buffer, hence the explicit one
        // below.
        strncpy(d->driver_name, name, sizeof d->driver_name - 1);
        d->driver_name[sizeof d->driver_name - 1] = '\0';
      }
    }
    if (provided == 0) {
      // Nobody could ever subscribe to it, and the table would not own it.
      DRAVEX_WARN("warning : %s:%d: driver \"%s\" provides no device; it is not kept\n",
                  GetFilename(), GetSectionLine(s), name);
      driver->Terminate();
      delete driver;
      continue;
    }
    for (const Entry& p : ReadEntries(this, s, "provides")) {
      // Passing false keeps this check from creating a remote device for an entry nobody added. A
      // device held by another driver also leads to the warning, and parsing goes on.
      Device* d = deviceTable->GetDevice(p.addr, false);
      if (d && d->driver == driver) continue;
      DRAVEX_WARN("warning : %s:%d: driver \"%s\" does not provide %s; the entry is "
                  "not used\n",
                  GetFilename(), p.line, name, ShortName(p.addr).c_str());
    }
  }
  return true;
}
