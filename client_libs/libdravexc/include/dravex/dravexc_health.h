/* The health proxy: the client's image of a host's health (interface
 * 59): its processor load and memory, as the last report gave them. */
#ifndef DRAVEX_DRAVEXC_HEALTH_H
#define DRAVEX_DRAVEXC_HEALTH_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_health {
  dravexc_device_t info;
  /* Processor time shares (percent). */
  float cpu_idle;
  float cpu_system;
  float cpu_user;
  /* Memory and swap space (bytes). */
  double mem_total;
  double mem_used;
  double mem_free;
  double swap_total;
  double swap_used;
  double swap_free;
} dravexc_health_t;

/* A zeroed proxy for health:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_health_t* dravexc_health_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it. */
DRAVEXC_EXPORT void dravexc_health_destroy(dravexc_health_t* device);
DRAVEXC_EXPORT int dravexc_health_subscribe(dravexc_health_t* device, int access);
DRAVEXC_EXPORT int dravexc_health_unsubscribe(dravexc_health_t* device);
/* The data handler: a report (data 1). */
DRAVEXC_EXPORT void dravexc_health_putmsg(dravexc_health_t* device, dravex_msghdr_t* header,
                                      void* data);

#ifdef __cplusplus
}
#endif

#endif
