/* dravex_probe: a small client for end-to-end tests. It connects to a
 * server, then either prints the device list or opens one device and prints
 * the data messages it receives.
 *
 *   dravex_probe [-u] HOST PORT list
 *       one line per device: "<interface>:<index> <driver>"
 *   dravex_probe [-u] HOST PORT read <interface>:<index> <batches>
 *       opens the device, reads that many times and prints one line per data
 *       message: "data <interface>:<index> <subtype>"
 *
 * -u talks UDP instead of TCP. The exit status is 0 on success, 1 on any
 * failure (the library has printed why), 2 on bad arguments. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc.h"

static void usage(void) {
  fprintf(stderr,
          "usage: dravex_probe [-u] HOST PORT list\n"
          "       dravex_probe [-u] HOST PORT read INTERFACE:INDEX BATCHES\n");
}

static void print_data(void* device, dravex_msghdr_t* header, void* data) {
  (void)device;
  (void)data;
  printf("data %s:%u %u\n", interf_to_str(header->addr.interf),
         header->addr.index, header->subtype);
  fflush(stdout);
}

static int list(dravexc_client_t* client) {
  if (dravexc_client_get_devlist(client) != 0) return 1;
  for (int i = 0; i < client->devinfo_count; i++)
    printf("%s:%u %s\n", interf_to_str(client->devinfo[i].addr.interf),
           client->devinfo[i].addr.index, client->devinfo[i].drivername);
  return 0;
}

static int read_device(dravexc_client_t* client, const char* address,
                       int batches) {
  char name[64];
  unsigned index;
  if (sscanf(address, "%63[^:]:%u", name, &index) != 2) return 2;
  int code = str_to_interf(name);
  if (code < 0) {
    fprintf(stderr, "dravex_probe: unknown interface %s\n", name);
    return 2;
  }
  dravexc_device_t device;
  memset(&device, 0, sizeof device);
  if (dravexc_device_init(&device, client, (uint16_t)code, (uint16_t)index,
                          print_data) != 0)
    return 1;
  int status = 0;
  if (dravexc_device_subscribe(&device, DRAVEX_OPEN_MODE) != 0) {
    status = 1;
  } else {
    for (int i = 0; i < batches && status == 0; i++)
      if (!dravexc_client_read(client)) status = 1;
    dravexc_device_unsubscribe(&device);
  }
  dravexc_device_term(&device);
  return status;
}

int main(int argc, char** argv) {
  int arg = 1;
  int transport = DRAVEXC_TRANSPORT_TCP;
  if (arg < argc && strcmp(argv[arg], "-u") == 0) {
    transport = DRAVEXC_TRANSPORT_UDP;
    arg++;
  }
  if (argc - arg < 3) {
    usage();
    return 2;
  }
  const char* host = argv[arg];
  int port = atoi(argv[arg + 1]);
  const char* command = argv[arg + 2];
  int is_list = strcmp(command, "list") == 0;
  if (!is_list && !(strcmp(command, "read") == 0 && argc - arg == 5)) {
    usage();
    return 2;
  }

  dravexc_client_t* client = dravexc_client_create(NULL, host, port);
  if (!client) return 1;
  dravexc_client_set_transport(client, transport);
  int status = 1;
  if (dravexc_client_connect(client) == 0) {
    status = is_list ? list(client)
                     : read_device(client, argv[arg + 3], atoi(argv[arg + 4]));
    dravexc_client_disconnect(client);
  }
  dravexc_client_destroy(client);
  if (status == 2) usage();
  return status;
}
