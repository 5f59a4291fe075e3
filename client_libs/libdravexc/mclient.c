/* The multi-client: a group of connection objects that a program keeps
 * together. It holds pointers only; the clients stay the program's. */
#include <stdlib.h>

#include "internal.h"

dravexc_mclient_t* dravexc_mclient_create(void) {
  return (dravexc_mclient_t*)calloc(1, sizeof(dravexc_mclient_t));
}

void dravexc_mclient_destroy(dravexc_mclient_t* mclient) {
  if (!mclient) return;
  free(mclient->client);
  free(mclient);
}

int dravexc_mclient_addclient(dravexc_mclient_t* mclient,
                              dravexc_client_t* client) {
  if (mclient->client_count == mclient->client_size) {
    int size = mclient->client_size ? 2 * mclient->client_size : 8;
    dravexc_client_t** grown = (dravexc_client_t**)realloc(
        mclient->client, (size_t)size * sizeof *grown);
    if (!grown) return -1;
    mclient->client = grown;
    mclient->client_size = size;
  }
  mclient->client[mclient->client_count++] = client;
  return 0;
}
