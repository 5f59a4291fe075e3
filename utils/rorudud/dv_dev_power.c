/* The power module: a battery's state as text beside the robot. */
#include <stdio.h>
#include <stdlib.h>

#include "dravex/dravexc_power.h"
#include "dv_text.h"

/* The pieces the mask marks, in a fixed order; a piece that does not fit
 * the buffer is cut. */
static int power_text(const void* p, char* text, size_t size) {
  const dravexc_power_t* d = p;
  char piece[64];
  if (d->valid & DRAVEX_POWER_MASK_VOLTS) {
    if (snprintf(piece, sizeof piece, "Voltage: %4.1fV", d->volts) < 0) return -1;
    dv_text_append(text, size, piece);
  }
  if (d->valid & DRAVEX_POWER_MASK_PERCENT) {
    if (snprintf(piece, sizeof piece, "(%5.1f%%)", d->percent) < 0) return -1;
    dv_text_append(text, size, piece);
  }
  if (d->valid & DRAVEX_POWER_MASK_JOULES) {
    if (snprintf(piece, sizeof piece, " Joules: %4f", d->joules) < 0) return -1;
    dv_text_append(text, size, piece);
  }
  if (d->valid & DRAVEX_POWER_MASK_WATTS) {
    if (snprintf(piece, sizeof piece, " Watts: %4.1f", d->watts) < 0) return -1;
    dv_text_append(text, size, piece);
  }
  if ((d->valid & DRAVEX_POWER_MASK_CHARGING) && d->charging)
    dv_text_append(text, size, " CHARGING");
  return 0;
}

DV_TEXT_MODULE(power, DRAVEX_POWER_CODE, -1, 1, 256, power_text);
