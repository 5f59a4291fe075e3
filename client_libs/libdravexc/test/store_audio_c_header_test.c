/* Compiled as C with -Wpedantic -Werror: the blackboard and audio headers
 * must be valid C, and each record must begin with the device record. */
#include <stddef.h>

#include "dravex/dravexc_audio.h"
#include "dravex/dravexc_blackboard.h"

int dravexc_store_audio_c_header_check(void) {
  return (offsetof(dravexc_blackboard_t, info) != 0) +
         (offsetof(dravexc_audio_t, info) != 0);
}
