/* Steps that the proxies share (see proxy_util.h). */
#include "proxy_util.h"

#include <stdlib.h>
#include <string.h>

#include "internal.h"

/* Takes a proxy's data from message to record and sends its requests. A handler first has the body
   checked against the record size, then copies arrays out of it, since the copy must outlive the
   message. Requests report 0 or -1, and dravexc__proxy_fetch succeeds only with a body in *reply. */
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
  /* The old array goes before the new one is allocated, so a failure cannot bring it back, and src
     must not point into it. */
  free(*array);
  *array = NULL;
  if (n == 0) return 0;
  /* A NULL src with n above 0 takes the same error path as a failed allocation. */
  void* copy = src ? malloc(n * size) : NULL;
  if (!copy) {
    dravexc__error("Failed to allocate space to store %s", what);
    return -1;
  }
  /* Copies bytes only: pointers inside the elements still refer to what the source refers to. */
  memcpy(copy, src, n * size);
  *array = copy;
  return 0;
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
