/* Compiled as C: the walker's header must be valid C on its own. */
#include "dravex/wkb.h"

static void count_segment(void* user_data, double x0, double y0, double x1, double y1) {
  (void)x0;
  (void)y0;
  (void)x1;
  (void)y1;
  ++*(int*)user_data;
}

int c_header_walk_line(void) {
  static const double points[2][2] = {{0, 0}, {1, 1}};
  uint8_t buf[41];
  int segments = 0;
  void* processor = dravex_wkb_create_processor();
  size_t n = dravex_wkb_create_linestring(processor, points, 2, 0, 0, buf, sizeof buf);
  if (dravex_wkb_process_wkb(processor, buf, n, count_segment, &segments) != buf + n) segments = -1;
  dravex_wkb_destroy_processor(processor);
  return segments;
}
