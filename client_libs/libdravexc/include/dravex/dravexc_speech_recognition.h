/* The speech recognition proxy: the client's image of a speech recogniser
 * (interface 50): the last recognised text and its words.
 *
 * words[i] points into raw_text at the start of word i; the text is not
 * cut at the spaces, so each word runs on to the end of the text. A text
 * that was empty holds "" and no word. */
#ifndef DRAVEX_DRAVEXC_SPEECH_RECOGNITION_H
#define DRAVEX_DRAVEXC_SPEECH_RECOGNITION_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_speechrecognition {
  dravexc_device_t info;
  /* The last text, terminated. */
  char* raw_text;
  /* word_count pointers into raw_text. */
  char** words;
  int word_count;
} dravexc_speechrecognition_t;

/* A zeroed proxy for speech_recognition:index of the client, registered
 * with it; NULL when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_speechrecognition_t* dravexc_speechrecognition_create(
    dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it with its text and words. */
DRAVEXC_EXPORT void dravexc_speechrecognition_destroy(dravexc_speechrecognition_t* device);
DRAVEXC_EXPORT int dravexc_speechrecognition_subscribe(
    dravexc_speechrecognition_t* device, int access);
DRAVEXC_EXPORT int dravexc_speechrecognition_unsubscribe(
    dravexc_speechrecognition_t* device);
/* The data handler: a recognised text (data 1), which it also prints on
 * standard error as "data->text <text>". Other messages are ignored. */
DRAVEXC_EXPORT void dravexc_speech_recognition_putmsg(dravexc_speechrecognition_t* device,
                                                      dravex_msghdr_t* header,
                                                      void* data);

#ifdef __cplusplus
}
#endif

#endif
