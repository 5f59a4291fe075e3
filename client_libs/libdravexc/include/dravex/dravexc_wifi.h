/* The wifi proxy: the client's image of a wireless network interface
 * (interface 23): one record per link it sees. */
#ifndef DRAVEX_DRAVEXC_WIFI_H
#define DRAVEX_DRAVEXC_WIFI_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One link. The texts keep up to 32 characters and are zero-filled; a text
 * of all 32 has no terminator, so readers bound them by the field. */
typedef struct dravexc_wifi_link {
  char mac[DRAVEX_WIFI_TEXT_LEN];
  char ip[DRAVEX_WIFI_TEXT_LEN];
  char essid[DRAVEX_WIFI_TEXT_LEN];
  int mode;
  int encrypt;
  /* The channel frequency. */
  double freq;
  /* Link quality, signal level and noise level. */
  int qual;
  int level;
  int noise;
} dravexc_wifi_link_t;

typedef struct dravexc_wifi {
  dravexc_device_t info;
  dravexc_wifi_link_t* links;
  int link_count;
} dravexc_wifi_t;

/* A zeroed proxy for wifi:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_wifi_t* dravexc_wifi_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it with its links. */
DRAVEXC_EXPORT void dravexc_wifi_destroy(dravexc_wifi_t* device);
DRAVEXC_EXPORT int dravexc_wifi_subscribe(dravexc_wifi_t* device, int access);
DRAVEXC_EXPORT int dravexc_wifi_unsubscribe(dravexc_wifi_t* device);
/* The data handler: every data message carries the links; other messages
 * are ignored. */
DRAVEXC_EXPORT void dravexc_wifi_putmsg(dravexc_wifi_t* device, dravex_msghdr_t* header,
                                        void* data);
/* Link `index`; NULL when index is not below link_count. */
DRAVEXC_EXPORT dravexc_wifi_link_t* dravexc_wifi_get_link(dravexc_wifi_t* device,
                                                          int index);

#ifdef __cplusplus
}
#endif

#endif
