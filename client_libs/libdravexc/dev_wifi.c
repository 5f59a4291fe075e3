/* The wifi proxy (see dravex/dravexc_wifi.h). */
#include <string.h>

#include "dravex/dravexc_wifi.h"
#include "proxy.h"

/* Mirrors the wireless links of the latest data message in an array owned by the proxy. The client
   calls this adapter, which restores the proxy type for dravexc_wifi_putmsg; that resizes the
   array and converts each link, and dravexc_wifi_get_link gives access to the result. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_wifi_putmsg((dravexc_wifi_t*)device, header, data);
}

dravexc_wifi_t* dravexc_wifi_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_wifi_t), DRAVEX_WIFI_CODE, index,
                               putmsg);
}

/* Unregisters first, so the client no longer refers to the record when it is freed. */
void dravexc_wifi_destroy(dravexc_wifi_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device->links);
  free(device);
}

int dravexc_wifi_subscribe(dravexc_wifi_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_wifi_unsubscribe(dravexc_wifi_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* A text of the message into a zeroed field: its count of characters, never
 * more than the field holds. */
static void copy_text(char* field, const char* text, uint32_t count) {
  /* Bytes after a shorter text are not written, which is why the field must be zero beforehand. */
  memcpy(field, text, dravexc__clamp(count, DRAVEX_WIFI_TEXT_LEN));
}

void dravexc_wifi_putmsg(dravexc_wifi_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA) return;
  dravex_wifi_data_t* d = dravexc__record(header, data, sizeof *d);
  /* Without a usable record the links of the previous message stay. */
  if (!d) return;
  uint32_t n = d->links ? d->links_count : 0;
  device->links = dravexc__resize(device->links, n, sizeof *device->links, "wifi links");
  /* Follows the array and not the message: if the resize yields NULL the count is 0, so neither
     the loop below nor dravexc_wifi_get_link touches it. */
  device->link_count = device->links ? (int)n : 0;
  for (int i = 0; i < device->link_count; i++) {
    const dravex_wifi_link_t* from = &d->links[i];
    dravexc_wifi_link_t* to = &device->links[i];
    copy_text(to->mac, from->mac, from->mac_count);
    copy_text(to->ip, from->ip, from->ip_count);
    copy_text(to->essid, from->essid, from->essid_count);
    to->mode = (int)from->mode;
    to->encrypt = (int)from->encrypt;
    to->freq = (double)from->freq;
    to->qual = (int)from->qual;
    to->level = (int)from->level;
    to->noise = (int)from->noise;
  }
}

/* With 3 links, indexes 0 to 2 are valid. The pointer leads into the array that the next data
   message resizes, so don't keep it across reads. */
dravexc_wifi_link_t* dravexc_wifi_get_link(dravexc_wifi_t* device, int index) {
  if (index < 0 || index >= device->link_count) return NULL;
  return &device->links[index];
}
