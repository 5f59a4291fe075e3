/* Compiled as strict C: the headers of the viewer's proxies must be valid C
 * on their own. */
#include "dravex/dravexc_actarray.h"
#include "dravex/dravexc_bumper.h"
#include "dravex/dravexc_gripper.h"
#include "dravex/dravexc_laser.h"
#include "dravex/dravexc_localize.h"
#include "dravex/dravexc_map.h"
#include "dravex/dravexc_position2d.h"

int dravexc_viewer_proxies_c_header_check(void) {
  static dravexc_laser_t laser;
  static dravexc_position2d_t position;
  static dravexc_map_t map;
  static dravexc_localize_t localize;
  static dravexc_bumper_t bumper;
  static dravexc_gripper_t gripper;
  static dravexc_actarray_t actarray;
  return laser.scan_count + (int)position.pos_x + map.width + localize.hypoth_count +
         bumper.bumper_count + gripper.state + (int)actarray.actuator_count;
}
