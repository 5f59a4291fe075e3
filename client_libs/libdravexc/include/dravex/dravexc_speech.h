/* The speech proxy: a device that speaks texts (interface 12). It
 * receives nothing; it only says. */
#ifndef DRAVEX_DRAVEXC_SPEECH_H
#define DRAVEX_DRAVEXC_SPEECH_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_speech {
  dravexc_device_t info;
} dravexc_speech_t;

/* A zeroed proxy for speech:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_speech_t* dravexc_speech_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it. */
DRAVEXC_EXPORT void dravexc_speech_destroy(dravexc_speech_t* device);
DRAVEXC_EXPORT int dravexc_speech_subscribe(dravexc_speech_t* device, int access);
DRAVEXC_EXPORT int dravexc_speech_unsubscribe(dravexc_speech_t* device);
/* The data handler: does nothing. */
DRAVEXC_EXPORT void dravexc_speech_putmsg(dravexc_speech_t* device, dravex_msghdr_t* header,
                                      void* data);

/* Says the text. The result of dravexc_client_write. */
DRAVEXC_EXPORT int dravexc_speech_say(dravexc_speech_t* device, const char* text);

#ifdef __cplusplus
}
#endif

#endif
