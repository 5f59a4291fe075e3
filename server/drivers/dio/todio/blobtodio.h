// "blobtodio": one dio line per configured colour, set when the blob finder
// sees at least threshold blobs of that colour.
#ifndef DRAVEX_DRIVERS_BLOBTODIO_H
#define DRAVEX_DRIVERS_BLOBTODIO_H

#include <stdint.h>

#include "dravex/catalogue.h"
#include "todio.h"

class DriverTable;

class BlobToDio : public ToDio {
 public:
  static const int kMaxColors = 32;

  BlobToDio(ConfigFile* cf, int section);
  ~BlobToDio() override;

  // Bit i set when at least threshold of the blobs match colour i (red,
  // green and blue in bits 16-23, 8-15 and 0-7 of the blob's colour word;
  // the top byte is ignored). colors hold 0xRRGGBB.
  static uint32_t Word(const uint32_t* colors, int ncolors,
                       const dravex_blobfinder_blob_t* blobs, uint32_t nblobs, int threshold);

 protected:
  int Convert(dravex_msghdr_t* hdr, void* data) override;

 private:
  uint32_t colors[kMaxColors];
  int ncolors;
  int threshold;
};

Driver* BlobToDio_Init(ConfigFile* cf, int section);
void blobtodio_Register(DriverTable* table);

#endif
