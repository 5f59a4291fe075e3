/* Compiled as C: the JPEG header must be valid C on its own. */
#include "dravex/jpeg.h"

int c_header_compress_grey(void) {
  char pixels[8 * 8 * 3] = {0};
  char out[2048];
  return jpeg_compress(out, pixels, 8, 8, (int)sizeof out, 75);
}
