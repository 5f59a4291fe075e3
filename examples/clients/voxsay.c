/* voxsay: opens speech_recognition:0 of the server on this machine (port
 * 6665) and reads for ever; what becomes of each recognised text is the
 * proxy's business (its handler prints it). Ends only when killed, or with
 * exit status 255 when the server cannot be reached, the device cannot be
 * opened or the connection is lost for good. */
#include <stddef.h>

#include "dravex/dravexc.h"
#include "dravex/dravexc_speech_recognition.h"

int main(void) {
  dravexc_client_t* client = dravexc_client_create(NULL, "localhost", 6665);
  if (!client) return -1;
  if (dravexc_client_connect(client) != 0) {
    dravexc_client_destroy(client);
    return -1;
  }
  dravexc_speechrecognition_t* speech = dravexc_speechrecognition_create(client, 0);
  if (!speech || dravexc_speechrecognition_subscribe(speech, 1) != 0) {
    dravexc_speechrecognition_destroy(speech);
    dravexc_client_disconnect(client);
    dravexc_client_destroy(client);
    return -1;
  }
  /* A read fails for good only when the connection is lost and cannot be
   * opened again; reading on would then spin. */
  for (;;)
    if (!dravexc_client_read(client) && client->sock < 0) return -1;
}
