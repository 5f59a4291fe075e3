/* The aio module: the analog input voltages, one line per channel, beside
 * the robot. */
#include <stdio.h>
#include <stdlib.h>

#include "dravex/dravexc_aio.h"
#include "dv_text.h"

/* "<channel>: <volts>" per channel; whole lines only, at most size - 1
 * characters. */
static int aio_text(const void* p, char* text, size_t size) {
  const dravexc_aio_t* d = p;
  for (int i = 0; i < d->count && d->voltages; i++) {
    char line[64];
    if (snprintf(line, sizeof line, "%i: %0.3f\n", i, d->voltages[i]) < 0 ||
        dv_text_append_whole(text, size, line) != 0)
      break;
  }
  return 0;
}

DV_TEXT_MODULE(aio, DRAVEX_AIO_CODE, 1, 0, 1024, aio_text);
