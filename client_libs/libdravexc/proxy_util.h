/* Steps that the proxies share and do not export: taking a data message's
 * body, copying a message's array into the record, and sending a request
 * whose result is 0 or -1. */
#ifndef DRAVEXC_PROXY_UTIL_H
#define DRAVEXC_PROXY_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "dravex/dravexc.h"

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
