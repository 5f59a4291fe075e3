/* Test support of the codec: a valid encoding of a catalogue kind's body with
 * short random arrays. Returns its length, 0 when the kind is not in the
 * catalogue or the buffer is too small. */
#ifndef DRAVEX_XDR_TESTING_H
#define DRAVEX_XDR_TESTING_H

#include "dravex/xdr.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t dravexxdr_sample_wire(uint16_t interf, uint8_t type, uint8_t subtype,
                             unsigned seed, unsigned char* buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
