/* What the proxies share and do not export: their creation, the owned-array
 * resize every data handler uses, the check that a data message carries its
 * record (silently, or with the error texts of the proxies that report it),
 * the warnings for messages a proxy does not know, requests whose result is
 * 0 or -1, and the image copy of the camera and stereo proxies. */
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

/* The body of a data message as a record of `size` bytes, or NULL after the
 * error "(putmsg) <name> message size <= 0 in message <type>/<subtype>" when
 * it has none, or "... message too short ..." when it is shorter. */
void* dravexc__proxy_body(const dravex_msghdr_t* header, void* data, size_t size,
                          const char* name);

/* The warning for a message that the proxy does not take:
 * "warning : Skipping <name> message with unknown type/subtype: <type>/<subtype>". */
void dravexc__proxy_unknown(const dravex_msghdr_t* header, const char* name);

/* Replaces *array with a copy of the n elements of `size` bytes at src (none
 * for n 0). 0, or -1 after the error "Failed to allocate space to store
 * <what>": the array is then released (NULL). */
int dravexc__proxy_copy_array(void** array, const void* src, size_t n, size_t size,
                              const char* what);

/* Sends the request to the proxy's device: 0, or -1 when it failed or was
 * refused (dravexc_error_str says why). */
int dravexc__proxy_request(dravexc_device_t* device, uint8_t subtype, void* body,
                           void** reply);

/* As dravexc__proxy_request, for a request whose acknowledgement must carry a
 * body: one without is a failure too ("<what>: the reply has no body"). */
int dravexc__proxy_fetch(dravexc_device_t* device, uint8_t subtype, void* body,
                         void** reply, const char* what);

/* Copies one image of a camera or stereo message into a camera record
 * (which: "" or "left ", "right ", "disparity " for the error text). An
 * image that cannot be stored leaves the record without bytes. */
struct dravexc_camera;
void dravexc__camera_copy_image(struct dravexc_camera* to,
                                const dravex_camera_data_t* from, const char* which);

#endif
