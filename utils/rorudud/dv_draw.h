/* Drawing steps of the map and camera modules that tests and benchmarks
 * call on their own. */
#ifndef RORUDUD_DV_DRAW_H
#define RORUDUD_DV_DRAW_H

#include <stdint.h>

#include "dravex/dravexc_map.h"
#include "rtk2/rtk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shows and clears fig, prints "map draw", and draws the grid centred on
 * the origin: its outline in 0xff0000, a filled square of one cell in
 * 0x808080 per unknown cell and in 0x000000 per occupied one; a cell of any
 * other value than -1, 0 and +1 prints "Warning: invalid occupancy value."
 * and draws nothing. */
void map_draw_grid(rtk_fig_t* fig, const dravexc_map_t* map);

/* Copies the image at src (count bytes) into dst (count bytes) with its
 * rows reversed: dst row k is src row height - 1 - k, each width x bpp / 8
 * bytes. With bits per pixel not a multiple of 8 the count bytes are copied
 * as they are. 0, or -1 with nothing written when the rows do not fit in
 * count bytes or a size is negative. */
int flip_image(uint8_t* dst, const uint8_t* src, int width, int height, int bpp, int count);

#ifdef __cplusplus
}
#endif

#endif
