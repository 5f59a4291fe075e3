/* The power proxy: the client's image of a power supply (interface 2).
 *
 * A message carries only the values its mask marks valid; the others keep
 * what earlier messages gave them. */
#ifndef DRAVEX_DRAVEXC_POWER_H
#define DRAVEX_DRAVEXC_POWER_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_power {
  dravexc_device_t info;
  /* Which values the last message carried: DRAVEX_POWER_MASK_* bits. */
  uint32_t valid;
  /* Battery voltage (V); `volts` is another name for the same field. */
  union {
    double charge;
    double volts;
  };
  /* Charge left (percent), energy (J) and power drawn (W). */
  double percent;
  double joules;
  double watts;
  /* Non-zero while charging. */
  int charging;
} dravexc_power_t;

/* A zeroed proxy for power:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_power_t* dravexc_power_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it. */
DRAVEXC_EXPORT void dravexc_power_destroy(dravexc_power_t* device);
DRAVEXC_EXPORT int dravexc_power_subscribe(dravexc_power_t* device, int access);
DRAVEXC_EXPORT int dravexc_power_unsubscribe(dravexc_power_t* device);
/* The data handler: every data message, whatever its subtype; other
 * messages are ignored. */
DRAVEXC_EXPORT void dravexc_power_putmsg(dravexc_power_t* device, dravex_msghdr_t* header,
                                      void* data);

#ifdef __cplusplus
}
#endif

#endif
