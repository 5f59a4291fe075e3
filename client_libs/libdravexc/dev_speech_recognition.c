/* The speech recognition proxy (see dravex/dravexc_speech_recognition.h). */
#include <stdio.h>
#include <string.h>

#include "dravex/dravexc_speech_recognition.h"
#include "proxy.h"

static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_speech_recognition_putmsg((dravexc_speechrecognition_t*)device, header, data);
}

dravexc_speechrecognition_t* dravexc_speechrecognition_create(dravexc_client_t* client,
                                                              uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_speechrecognition_t),
                               DRAVEX_SPEECH_RECOGNITION_CODE, index, putmsg);
}

void dravexc_speechrecognition_destroy(dravexc_speechrecognition_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->raw_text);
  free(device->words);
  free(device);
}

int dravexc_speechrecognition_subscribe(dravexc_speechrecognition_t* device,
                                        int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_speechrecognition_unsubscribe(dravexc_speechrecognition_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* Stores the text of n characters, its last one replaced by the
 * terminator; with no character, an empty text. 0, or -1 when there is no
 * memory for it (then the record holds no text and no word). */
static int store_text(dravexc_speechrecognition_t* device, const char* text, uint32_t n) {
  if (!text) n = 0;
  device->raw_text =
      dravexc__resize(device->raw_text, n ? n : 1, 1, "recognised text");
  if (!device->raw_text) return -1;
  if (n) memcpy(device->raw_text, text, n - 1);
  return 0;
}

void dravexc_speech_recognition_putmsg(dravexc_speechrecognition_t* device,
                                       dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA ||
      header->subtype != DRAVEX_SPEECH_RECOGNITION_DATA_STRING)
    return;
  dravex_speech_recognition_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  uint32_t n = d->text ? d->text_count : 0;
  device->word_count = 0;
  if (store_text(device, d->text, n) != 0) {
    free(device->words);
    device->words = NULL;
    return;
  }
  fprintf(stderr, "data->text %s\n", device->raw_text);

  /* A word starts the text and one follows each space before the
   * terminator, so that every word pointer lies inside the stored text. */
  uint32_t stored = n ? n - 1 : 0;
  uint32_t words = n ? 1 : 0;
  for (uint32_t i = 0; i < stored; i++)
    if (device->raw_text[i] == ' ') words++;
  device->words = dravexc__resize(device->words, words, sizeof *device->words, "words");
  if (!device->words) return;
  device->words[0] = device->raw_text;
  uint32_t w = 1;
  for (uint32_t i = 0; i < stored; i++)
    if (device->raw_text[i] == ' ') device->words[w++] = &device->raw_text[i + 1];
  device->word_count = (int)words;
}
