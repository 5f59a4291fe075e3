/* The blinkenlight proxy: the client's image of an indicator light
 * (interface 33): whether it is on, how it blinks and its colour. */
#ifndef DRAVEX_DRAVEXC_BLINKENLIGHT_H
#define DRAVEX_DRAVEXC_BLINKENLIGHT_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_blinkenlight {
  dravexc_device_t info;
  int enabled;
  /* Share of the period the light is on, and the blink period (s). */
  double duty_cycle;
  double period;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
} dravexc_blinkenlight_t;

/* A zeroed proxy for blinkenlight:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_blinkenlight_t* dravexc_blinkenlight_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it. */
DRAVEXC_EXPORT void dravexc_blinkenlight_destroy(dravexc_blinkenlight_t* device);
DRAVEXC_EXPORT int dravexc_blinkenlight_subscribe(dravexc_blinkenlight_t* device, int access);
DRAVEXC_EXPORT int dravexc_blinkenlight_unsubscribe(dravexc_blinkenlight_t* device);
/* The data handler: the light's state (data 1). */
DRAVEXC_EXPORT void dravexc_blinkenlight_putmsg(dravexc_blinkenlight_t* device, dravex_msghdr_t* header,
                                      void* data);

/* Commands; each returns the result of dravexc_client_write. */
/* Switches light 0 on (non-zero) or off. */
DRAVEXC_EXPORT int dravexc_blinkenlight_enable(dravexc_blinkenlight_t* device,
                                               uint8_t enable);
DRAVEXC_EXPORT int dravexc_blinkenlight_color(dravexc_blinkenlight_t* device, uint32_t id,
                                              uint8_t red, uint8_t green, uint8_t blue);
/* Blinks light `id` with this period (s) and duty cycle. */
DRAVEXC_EXPORT int dravexc_blinkenlight_blink(dravexc_blinkenlight_t* device, uint32_t id,
                                              float period, float duty_cycle);

#ifdef __cplusplus
}
#endif

#endif
