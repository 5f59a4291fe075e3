/* The wsn proxy: the client's image of a wireless sensor network
 * (interface 57): the last node report, and the network's commands. */
#ifndef DRAVEX_DRAVEXC_WSN_H
#define DRAVEX_DRAVEXC_WSN_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_wsn {
  dravexc_device_t info;
  /* The reporting node: its type, its id and its parent's id. */
  uint32_t node_type;
  uint32_t node_id;
  uint32_t node_parent_id;
  /* The node's ten sensor readings. */
  float readings[10];
} dravexc_wsn_t;

/* A zeroed proxy for wsn:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_wsn_t* dravexc_wsn_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it. */
DRAVEXC_EXPORT void dravexc_wsn_destroy(dravexc_wsn_t* device);
DRAVEXC_EXPORT int dravexc_wsn_subscribe(dravexc_wsn_t* device, int access);
DRAVEXC_EXPORT int dravexc_wsn_unsubscribe(dravexc_wsn_t* device);
/* The data handler: a node's report (data 1). */
DRAVEXC_EXPORT void dravexc_wsn_putmsg(dravexc_wsn_t* device, dravex_msghdr_t* header,
                                      void* data);

/* Sets device `dev` of node `node` in group `group` to `state`. The
 * result of dravexc_client_write. */
DRAVEXC_EXPORT int dravexc_wsn_set_devstate(dravexc_wsn_t* device, int node, int group,
                                            int dev, int state);
/* Requests; each returns 0, -1 on failure or -2 when refused. */
DRAVEXC_EXPORT int dravexc_wsn_power(dravexc_wsn_t* device, int node, int group,
                                     int value);
DRAVEXC_EXPORT int dravexc_wsn_datatype(dravexc_wsn_t* device, int value);
/* The rate (Hz) at which node `node` of group `group` reports. */
DRAVEXC_EXPORT int dravexc_wsn_datafreq(dravexc_wsn_t* device, int node, int group,
                                        double frequency);

#ifdef __cplusplus
}
#endif

#endif
