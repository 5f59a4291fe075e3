// The server's configuration file: interface blocks and numbered driver
// sections, read by the server and, section by section, by the drivers.
// The syntax is documented in docs/configuration.md.
#ifndef DRAVEX_CONFIGFILE_H
#define DRAVEX_CONFIGFILE_H

#include <stddef.h>

#include "dravex/dravex.h"

class ConfigFileImpl;

class ConfigFile {
 public:
  // Addresses that omit host or port get these.
  ConfigFile(const char* default_host = "localhost", unsigned default_port = DRAVEX_PORTNUM);
  ~ConfigFile();
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  // Reads and parses a file; false (after an error naming file and line) on
  // any syntax error.
  bool Load(const char* path);
  // The same for text held in memory; `name` stands for the file name in
  // diagnostics (tests build configurations this way).
  bool LoadText(const char* text, const char* name = "<text>");

  // Enters the interfaces of the interface blocks into the interface table.
  bool ParseAllInterfaces();
  // Creates the driver of every driver section through the driver table.
  // Refused first, with an error naming them: a device of this server's own
  // host and port that is required and that no block provides, and a cycle
  // of requirements. A driver that provides no device is warned about and
  // deleted at once; "provides" entries a driver does not use are warned
  // about.
  bool ParseAllDrivers();
  // One warning per key that no one read.
  void WarnUnused();

  // Sections: 0 is the global section (keys outside any block); blocks are
  // numbered from 1 in file order.
  int GetSectionCount() const;
  // "driver", "interface" or "global".
  const char* GetSectionType(int section) const;
  // Line of the block's opening keyword, for diagnostics.
  int GetSectionLine(int section) const;
  const char* GetFilename() const;   // as given to Load
  const char* GetDirectory() const;  // directory of the file ("." for text)
  const char* GetDefaultHost() const;
  unsigned GetDefaultPort() const;

  // Driver reads; each returns def when the key is absent from the section.
  int ReadDeviceAddr(dravex_devaddr_t* addr, int section, const char* list,
                     int interf, int index, const char* key);
  int ReadInt(int section, const char* key, int def);
  double ReadFloat(int section, const char* key, double def);
  const char* ReadString(int section, const char* key, const char* def);
  double ReadLength(int section, const char* key, double def);  // metres
  double ReadAngle(int section, const char* key, double def);   // radians
  bool ReadBool(int section, const char* key, bool def);
  const char* ReadFilename(int section, const char* key, const char* def);
  int GetTupleCount(int section, const char* key);
  int ReadTupleInt(int section, const char* key, int i, int def);
  double ReadTupleFloat(int section, const char* key, int i, double def);
  double ReadTupleLength(int section, const char* key, int i, double def);
  double ReadTupleAngle(int section, const char* key, int i, double def);
  const char* ReadTupleString(int section, const char* key, int i, const char* def);

  // Every address of a "provides" or "requires" list, in order, with its
  // label (NULL when none). Returns the count written (at most max) or -1
  // when an entry cannot be parsed.
  int ReadDeviceAddrList(int section, const char* list, dravex_devaddr_t* addrs,
                         const char** keys, int max);
  // The same with the line of each entry (lines may be NULL).
  int ReadDeviceAddrList(int section, const char* list, dravex_devaddr_t* addrs,
                         const char** keys, int* lines, int max);

 private:
  // Refuses a required device of this server that no block provides, and a
  // cycle of requirements, naming what is wrong.
  bool CheckRequirements();

  ConfigFileImpl* impl_;
};

#endif
