/* What the proxies share and do not export: their creation, the owned-array
 * resize every data handler uses, the check that a data message carries its
 * record, and the warning for messages a proxy does not know. */
#ifndef DRAVEXC_PROXY_H
#define DRAVEXC_PROXY_H

#include <stddef.h>
#include <stdlib.h>

#include "internal.h"

/* A zeroed record of `size` bytes that begins with its device record,
 * registered with the client for interf:index; NULL when it cannot be
 * allocated. */
void* dravexc__proxy_create(dravexc_client_t* client, size_t size,
                            uint16_t interf, uint32_t index,
                            dravexc_putmsgfn_t putmsg);

/* Resizes an owned array to n elements of `size` bytes, every element zero.
 * Returns the array; NULL for n 0 (the array is released) and when the
 * memory cannot be had, in which case the array is released too and
 * "Failed to allocate space to store <what>" is reported. The caller sets
 * its count to n when the result is not NULL and to 0 otherwise. */
void* dravexc__resize(void* array, size_t n, size_t size, const char* what);

/* Resizes an owned array to n elements and copies them from src (a NULL
 * src counts as no element); the result as dravexc__resize's. */
void* dravexc__assign(void* array, const void* src, size_t n, size_t size,
                      const char* what);

/* The body of a data message as a record of `size` bytes, or NULL when the
 * message has no body or a shorter one: handlers ignore such messages. */
void* dravexc__record(const dravex_msghdr_t* header, void* data, size_t size);

/* "warning : skipping <name> message with unknown type/subtype: %s/%d". */
void dravexc__skip(const char* name, const dravex_msghdr_t* header);

/* n, or the largest value a count field of `limit` holds. */
static inline uint32_t dravexc__clamp(uint32_t n, uint32_t limit) {
  return n < limit ? n : limit;
}

#endif
