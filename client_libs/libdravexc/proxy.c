/* The pieces every proxy is made of (see proxy.h). */
#include "proxy.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Builds and maintains the parts that proxy records have in common: creation, owned arrays, checks
   on message bodies, and requests. Incoming data goes through a body check first, then its array
   is copied into the record through dravexc__assign, which rests on dravexc__resize. Records start
   out zeroed, so array pointers that begin as NULL can go straight to realloc or free. Requests
   collapse to 0 or -1, and dravexc__proxy_fetch adds the demand for a reply body. */
void* dravexc__proxy_create(dravexc_client_t* client, size_t size,
                            uint16_t interf, uint32_t index,
                            dravexc_putmsgfn_t putmsg) {
  dravexc_device_t* device = (dravexc_device_t*)calloc(1, size);
  if (!device) return NULL;
  dravexc_device_init(device, client, interf, (uint16_t)index, putmsg);
  return device;
}

void* dravexc__resize(void* array, size_t n, size_t size, const char* what) {
  if (n == 0) {
    free(array);
    return NULL;
  }
  /* Counts of the records are at most 32 bits, some of them int: an array
   * beyond INT32_MAX elements is refused like a failed allocation. */
  void* bigger = n <= INT32_MAX && n <= SIZE_MAX / size ? realloc(array, n * size) : NULL;
  /* A failed realloc leaves the old block allocated, and a refused count never reaches realloc, so
     the old array is still owned here and must be freed. */
  if (!bigger) {
    free(array);
    dravexc__error("Failed to allocate space to store %s", what);
    return NULL;
  }
  /* Clears old elements too, not just added ones: growing from 2 to 3 leaves three zero elements.
     Pointers held inside old elements must be released before the call. */
  memset(bigger, 0, n * size);
  return bigger;
}

void* dravexc__assign(void* array, const void* src, size_t n, size_t size,
                      const char* what) {
  if (!src) n = 0;
  array = dravexc__resize(array, n, size, what);
  /* src must not point into the old array, which has been moved or zeroed by now. */
  if (array) memcpy(array, src, n * size);
  return array;
}

void* dravexc__record(const dravex_msghdr_t* header, void* data, size_t size) {
  /* After dravexc__readpacket_until, header->size holds the decoder's result rather than the
     length on the wire, so it can be compared with a struct size. A larger value passes. */
  if (header->size == 0 || !data || header->size < size) return NULL;
  return data;
}

void dravexc__skip(const char* name, const dravex_msghdr_t* header) {
  dravexc__warning("warning : skipping %s message with unknown type/subtype: %s/%d\n",
                   name, msgtype_to_str(header->type), header->subtype);
}

void* dravexc__proxy_body(const dravex_msghdr_t* header, void* data, size_t size,
                          const char* name) {
  if (header->size == 0 || !data) {
    dravexc__error("(putmsg) %s message size <= 0 in message %s/%d", name,
                   msgtype_to_str(header->type), header->subtype);
    return NULL;
  }
  if (header->size < size) {
    dravexc__error("(putmsg) %s message too short in message %s/%d", name,
                   msgtype_to_str(header->type), header->subtype);
    return NULL;
  }
  return data;
}

void dravexc__proxy_unknown(const dravex_msghdr_t* header, const char* name) {
  dravexc__warning("warning : Skipping %s message with unknown type/subtype: %s/%d\n",
                   name, msgtype_to_str(header->type), header->subtype);
}

int dravexc__proxy_copy_array(void** array, const void* src, size_t n, size_t size,
                              const char* what) {
  /* dravexc__assign would take a NULL src as an empty array, which would look like success;
     elements announced without a source must fail instead. */
  if (n && !src) {
    free(*array);
    *array = NULL;
    return -1;
  }
  *array = dravexc__assign(*array, src, n, size, what);
  /* NULL is the normal result for n 0, so it means failure only when elements were asked for. */
  return n && !*array ? -1 : 0;
}

int dravexc__proxy_request(dravexc_device_t* device, uint8_t subtype, void* body,
                           void** reply) {
  return dravexc_client_request(device->client, device, subtype, body, reply) < 0 ? -1
                                                                                   : 0;
}

int dravexc__proxy_fetch(dravexc_device_t* device, uint8_t subtype, void* body,
                         void** reply, const char* what) {
  *reply = NULL;
  if (dravexc__proxy_request(device, subtype, body, reply) != 0) return -1;
  if (!*reply) {
    dravexc__error("%s: the reply has no body", what);
    return -1;
  }
  return 0;
}
