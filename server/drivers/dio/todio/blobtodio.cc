/*
 * Counts the reported blobs per configured colour and publishes the result as a dio word. The
 * constructor packs the colour tuples into colors and reads the threshold, stopping with SetError
 * at the first bad value. Convert hands both to Word, which needs no driver object, and publishes
 * what it returns.
 */
#include "blobtodio.h"

#include <stdio.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

BlobToDio::BlobToDio(ConfigFile* cf, int section)
    : ToDio(cf, section, DRAVEX_BLOBFINDER_CODE, "error   : cannot require blobfinder device\n"),
      ncolors(0),
      threshold(1) {
  // The base constructor may already have failed; its error is kept.
  if (GetError()) return;
  // The colour keys are read in order up to the first one that is absent.
  for (int i = 0; i < kMaxColors; i++) {
    char key[32];
    snprintf(key, sizeof key, "color[%d]", i);
    int n = cf->GetTupleCount(section, key);
    if (n <= 0) break;
    // A tuple of the wrong length is not read, so the -1 entries stay and fail the range check.
    int rgb[3] = {-1, -1, -1};
    for (int k = 0; k < 3 && n == 3; k++) rgb[k] = cf->ReadTupleInt(section, key, k, -1);
    bool valid = n == 3;
    for (int v : rgb) valid = valid && v >= 0 && v <= 255;
    if (!valid) {
      DRAVEX_ERROR("error   : Invalid %s tuple\n", key);
      SetError(-1);
      return;
    }
    // Packed like the blob's colour word: (255, 128, 0) becomes 0xFF8000.
    colors[ncolors++] = (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | (uint32_t)rgb[2];
  }
  if (ncolors == 0) {
    DRAVEX_ERROR("error   : No colors configured\n");
    SetError(-1);
    return;
  }
  DRAVEX_WARN("warning : Configured %d colors\n", ncolors);
  threshold = cf->ReadInt(section, "threshold", 1);
  // At 0 a line would be set without a single blob.
  if (threshold < 1) {
    DRAVEX_ERROR("error   : invalid threshold value\n");
    SetError(-1);
    return;
  }
}

BlobToDio::~BlobToDio() {}

uint32_t BlobToDio::Word(const uint32_t* colors, int ncolors,
                         const dravex_blobfinder_blob_t* blobs, uint32_t nblobs, int threshold) {
  uint32_t word = 0;
  for (int i = 0; i < ncolors; i++) {
    int seen = 0;
    for (uint32_t b = 0; b < nblobs; b++)
      if ((blobs[b].color & 0xFFFFFFu) == colors[i]) seen++;
    // The shift stays below 32 because ncolors is at most kMaxColors.
    if (seen >= threshold) word |= 1u << i;
  }
  return word;
}

int BlobToDio::Convert(dravex_msghdr_t*, void* data) {
  auto* d = static_cast<dravex_blobfinder_data_t*>(data);
  PublishWord((uint32_t)ncolors, Word(colors, ncolors, d->blobs, d->blobs_count, threshold));
  return 0;
}

Driver* BlobToDio_Init(ConfigFile* cf, int section) { return new BlobToDio(cf, section); }

void blobtodio_Register(DriverTable* table) { table->AddDriver("blobtodio", BlobToDio_Init); }
