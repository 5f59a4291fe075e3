/* The device layer: what every proxy does through its device record to
 * register with its connection object and to open and close its device. */
#include "internal.h"

int dravexc_device_init(dravexc_device_t* device, dravexc_client_t* client,
                        uint16_t interf, uint16_t index,
                        dravexc_putmsgfn_t putmsg) {
  device->id = device;
  device->client = client;
  device->addr.interf = interf;
  device->addr.index = index;
  device->putmsg = putmsg;
  return dravexc_client_adddevice(client, device);
}

int dravexc_device_term(dravexc_device_t* device) {
  return dravexc_client_deldevice(device->client, device);
}

int dravexc_device_subscribe(dravexc_device_t* device, int access) {
  int r = dravexc_client_subscribe(device->client, device->addr.interf,
                                   device->addr.index, access,
                                   device->driver_name,
                                   (int)sizeof device->driver_name);
  if (r == 0) device->subscribed = 1;
  return r;
}

int dravexc_device_unsubscribe(dravexc_device_t* device) {
  int r = dravexc_client_unsubscribe(device->client, device->addr.interf,
                                     device->addr.index);
  /* Cleared whatever the server said: a reconnect must not reopen a device
   * the program closed. */
  device->subscribed = 0;
  return r;
}
