/* The dio module: the digital input lines as binary digits beside the
 * robot. */
#include <stdlib.h>

#include "dravex/dravexc_dio.h"
#include "dv_text.h"

/* From the highest line down to line 0, a blank after every fourth digit.
 * The proxy's mask holds lines 0 to 31; higher lines read 0. */
static int dio_text(const void* p, char* text, size_t size) {
  const dravexc_dio_t* d = p;
  size_t used = 0;
  for (int i = d->count - 1, written = 0; i >= 0 && used + 2 < size; i--) {
    int set = i < 32 && (d->bits >> i) & 1u;
    text[used++] = set ? '1' : '0';
    if (++written % 4 == 0) text[used++] = ' ';
  }
  text[used] = '\0';
  return 0;
}

DV_TEXT_MODULE(dio, DRAVEX_DIO_CODE, 1, 0.5, 1024, dio_text);
