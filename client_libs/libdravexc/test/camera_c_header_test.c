/* Compiled as strict C: the camera, stereo and vector map headers must be
 * valid C on their own. */
#include "dravex/dravexc_camera.h"
#include "dravex/dravexc_stereo.h"
#include "dravex/dravexc_vectormap.h"

int dravexc_camera_c_header_check(void) {
  static dravexc_camera_t camera;
  static dravexc_stereo_t stereo;
  static dravexc_vectormap_t vectormap;
  return camera.image_count + stereo.left_image.width + (int)vectormap.layers_count;
}
