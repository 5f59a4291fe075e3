/* Compiled as C: the public headers must be valid C. */
#include "dravex/catalogue.h"
#include "dravex/xdr_testing.h"

int c_header_scan_bytes(void) {
  float ranges[2] = {1.0f, 2.0f};
  dravex_laser_data_t scan = {0};
  scan.ranges_count = 2;
  scan.ranges = ranges;
  unsigned char buf[128];
  return dravex_laser_data_pack(buf, sizeof buf, &scan, DRAVEXXDR_ENCODE);
}
