/* The joystick proxy: the client's image of a joystick (interface 49).
 *
 * It keeps the positions of up to eight axes and the button bits of the
 * last joystick state. A state that names fewer axes changes only those:
 * the positions beyond axes_count keep what an earlier state gave them. */
#ifndef DRAVEX_DRAVEXC_JOYSTICK_H
#define DRAVEX_DRAVEXC_JOYSTICK_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_joystick {
  dravexc_device_t info;
  /* Valid entries of pos: the state's count, at most 8. */
  int axes_count;
  /* Axis positions. */
  int32_t pos[DRAVEX_JOYSTICK_MAX_AXES];
  /* Bit i is button i, 1 pressed. */
  uint32_t buttons;
} dravexc_joystick_t;

/* A zeroed proxy for joystick:index of the client, registered with it;
 * NULL when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_joystick_t* dravexc_joystick_create(dravexc_client_t* client,
                                                           uint32_t index);
/* Unregisters the proxy and releases it. */
DRAVEXC_EXPORT void dravexc_joystick_destroy(dravexc_joystick_t* device);
DRAVEXC_EXPORT int dravexc_joystick_subscribe(dravexc_joystick_t* device, int access);
DRAVEXC_EXPORT int dravexc_joystick_unsubscribe(dravexc_joystick_t* device);
/* The data handler: the joystick state (data 1). */
DRAVEXC_EXPORT void dravexc_joystick_putmsg(dravexc_joystick_t* device,
                                            dravex_msghdr_t* header, void* data);

#ifdef __cplusplus
}
#endif

#endif
