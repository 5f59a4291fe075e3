/* The client proxy of the example interface: the last data of an eginterf
 * device, its command and its request, in the shape of the client
 * library's own proxies. Single-threaded, as the client library is. */
#ifndef DRAVEX_EGINTERF_CLIENT_H
#define DRAVEX_EGINTERF_CLIENT_H

#include "dravex/dravexc.h"
#include "dravex/eginterf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct eginterf {
  dravexc_device_t info;
  /* The last data: stuff_count doubles owned by the proxy (NULL for none). */
  uint32_t stuff_count;
  double* stuff;
  /* The value of the last request's answer. */
  int value;
} eginterf_t;

/* A zeroed proxy for eginterf:index of the client, registered with it.
 * The first call enters the interface into the client's tables (after the
 * client set up its own). NULL when the record cannot be allocated or the
 * interface cannot be entered. */
eginterf_t* eginterf_create(dravexc_client_t* client, int index);
/* Unregisters the proxy and releases it with its data. */
void eginterf_destroy(eginterf_t* device);
/* The results of dravexc_device_subscribe and dravexc_device_unsubscribe. */
int eginterf_subscribe(eginterf_t* device, int access);
int eginterf_unsubscribe(eginterf_t* device);
/* Sends command 1 carrying the char; the result of dravexc_client_write. */
int eginterf_cmd(eginterf_t* device, char command);
/* Sends request 1 with value and waits for the answer: 0 (value then holds
 * the answer's), or the negative result of dravexc_client_request. */
int eginterf_req(eginterf_t* device, int value);
/* The data handler: keeps a copy of data 1; prints a line on standard
 * output for any other message and ignores it. */
void eginterf_putmsg(eginterf_t* device, dravex_msghdr_t* header, void* data);

#ifdef __cplusplus
}
#endif

#endif
