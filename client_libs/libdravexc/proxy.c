/* The pieces every proxy is made of (see proxy.h). */
#include "proxy.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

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
  if (!bigger) {
    free(array);
    dravexc__error("Failed to allocate space to store %s", what);
    return NULL;
  }
  memset(bigger, 0, n * size);
  return bigger;
}

void* dravexc__assign(void* array, const void* src, size_t n, size_t size,
                      const char* what) {
  if (!src) n = 0;
  array = dravexc__resize(array, n, size, what);
  if (array) memcpy(array, src, n * size);
  return array;
}

void* dravexc__record(const dravex_msghdr_t* header, void* data, size_t size) {
  if (header->size == 0 || !data || header->size < size) return NULL;
  return data;
}

void dravexc__skip(const char* name, const dravex_msghdr_t* header) {
  dravexc__warning("warning : skipping %s message with unknown type/subtype: %s/%d\n",
                   name, msgtype_to_str(header->type), header->subtype);
}
