/*
 * Passes each whole laser scan from the input device to the derived driver's UpdateLaser, consumes
 * empty or partial scans without transforming them, and declines other data subtypes with -1.
 */
#include "lasertransform.h"

#include <string.h>

#include "dravex/error.h"
#include "helpers.h"

LaserTransform::LaserTransform(ConfigFile* cf, int section)
    : ComposedDriver(cf, section, DRAVEX_LASER_CODE, "laser") {
  RelayRequestsWhole();
  incoming_queue->SetReplace(true);
  // Counts, pointers and the id stay zero until the derived driver fills them.
  memset(&output_scan, 0, sizeof output_scan);
  if (GetError() == 0) ReadInput(cf, section, DRAVEX_LASER_CODE);
}

LaserTransform::~LaserTransform() {}

int LaserTransform::Setup() { return SubscribeRequiredInput("laser"); }

int LaserTransform::ConvertData(dravex_msghdr_t* hdr, void* data) {
  if (hdr->subtype != DRAVEX_LASER_DATA_SCAN) return -1;
  // A scan message without a body has nothing to transform.
  if (!data) return 0;
  dravex_laser_data_t* scan = LaserScanOf(hdr, data);
  if (!scan) {
    DRAVEX_WARN("warning : laser scan without a whole record; dropped\n");
    return 0;
  }
  UpdateLaser(scan);
  return 0;
}
