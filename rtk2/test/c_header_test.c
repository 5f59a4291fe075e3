/* Compiled as C with -Wpedantic -Werror: the toolkit's public headers must
 * be valid C on their own. */
#include "rtk2/rtk.h"
#include "rtk2/rtk_mouse.h"

int rtk_c_header_check(void) {
  rtk_region_t region = {0, 0, 0, 0};
  rtk_menuitem_t item = {0, 0, 0, 0, 0, 0};
  return rtk_region_test_empty(&region) + item.checked;
}
