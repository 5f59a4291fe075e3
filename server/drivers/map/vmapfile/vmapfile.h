// "vmapfile": a map of line segments read from a text file, served as the
// map device's vector map.
//
// The file is read again at every first subscription, so edits take effect
// the next time the device is opened. Each line is one of:
//   # a comment              (skipped, as is a line starting with a NUL)
//   origin ... / width ... / height ...   (any case; skipped with a warning)
//   x0 y0 x1 y1 [anything]   (one segment, in file units)
// Any other line (a blank one too, or one with a number that is not finite)
// is skipped with "warning : ignoring line:<line>:". Coordinates are scaled
// by the "scale" tuple (metres per file unit along x and along y).
//
// No thread: everything runs in the server's main loop.
#ifndef DRAVEX_VMAPFILE_H
#define DRAVEX_VMAPFILE_H

#include <vector>

#include "dravex/catalogue.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;

class VMapFile : public Driver {
 public:
  VMapFile(ConfigFile* cf, int section, const char* file);
  ~VMapFile() override;

  // Loads the file: 0, or -1 when it cannot be opened.
  int Setup() override;
  // Forgets the map.
  int Shutdown() override;
  // The vector request of the own device; -1 for anything else (and for a
  // vector request while no map is loaded), which the base refuses.
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;

  // Appends one segment given in file units.
  void AddVector(double x0, double y0, double x1, double y1);

 private:
  // One line of the file.
  void ParseLine(const char* line);

  const char* filename_;
  double sx_, sy_;
  bool loaded_ = false;
  // The map's bounds (all 0 while there is no segment) and its segments.
  dravex_map_data_vector_t box_{};
  std::vector<dravex_map_segment_t> segments_;
};

Driver* VMapFile_Init(ConfigFile* cf, int section);
void vmapfile_Register(DriverTable* table);

#endif
