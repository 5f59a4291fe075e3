/* What the toolkit's source files share and users do not see. */
#ifndef RTK2_RTK_PRIVATE_H
#define RTK2_RTK_PRIVATE_H

#include <stdio.h>

#include "rtk2/rtk.h"

/* The menu tree of a live canvas, one line per menu and item. */
void rtk_menu_dump(rtk_canvas_t* canvas, FILE* out);

#endif
