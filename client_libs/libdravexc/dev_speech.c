/* The speech proxy (see dravex/dravexc_speech.h). */
#include <string.h>

#include "dravex/dravexc_speech.h"
#include "proxy.h"

/* Sends text to a speech device. The traffic that matters goes outwards through
   dravexc_speech_say; messages coming in through this adapter are ignored, and the proxy stores no
   text. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_speech_putmsg((dravexc_speech_t*)device, header, data);
}

dravexc_speech_t* dravexc_speech_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_speech_t), DRAVEX_SPEECH_CODE, index, putmsg);
}

void dravexc_speech_destroy(dravexc_speech_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_speech_subscribe(dravexc_speech_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_speech_unsubscribe(dravexc_speech_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_speech_putmsg(dravexc_speech_t* device, dravex_msghdr_t* header, void* data) {
  (void)device;
  (void)header;
  (void)data;
}

/* The length counts the terminator, so "hello" goes out as 6 characters and an empty text as 1.
   The text must not be NULL, because strlen reads it, and it must stay valid during the call. */
int dravexc_speech_say(dravexc_speech_t* device, const char* text) {
  dravex_speech_cmd_t cmd;
  /* The text travels with its terminator; the command only reads it. */
  cmd.string_count = (uint32_t)strlen(text) + 1;
  cmd.string = (char*)text;
  return dravexc_client_write(device->info.client, &device->info, DRAVEX_SPEECH_CMD_SAY,
                              &cmd, NULL);
}
