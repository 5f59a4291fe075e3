/* The rfid proxy (see dravex/dravexc_rfid.h). */
#include "dravex/dravexc_rfid.h"
#include "proxy.h"

/* Releases every tag's bytes; the tag array stays. */
static void release_tags(dravexc_rfid_t* device) {
  /* The NULL left behind keeps a second release harmless, since free accepts NULL. */
  for (uint16_t i = 0; i < device->tags_count; i++) {
    free(device->tags[i].guid);
    device->tags[i].guid = NULL;
  }
}

static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_rfid_putmsg((dravexc_rfid_t*)device, header, data);
}

dravexc_rfid_t* dravexc_rfid_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_rfid_t), DRAVEX_RFID_CODE, index, putmsg);
}

void dravexc_rfid_destroy(dravexc_rfid_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  /* The tags' bytes go before the array, which holds the pointers to them. */
  release_tags(device);
  free(device->tags);
  free(device);
}

int dravexc_rfid_subscribe(dravexc_rfid_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_rfid_unsubscribe(dravexc_rfid_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_rfid_putmsg(dravexc_rfid_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA || header->subtype != DRAVEX_RFID_DATA_TAGS) {
    dravexc__skip("rfid", header);
    return;
  }
  /* The body is checked before the old tags are released, so a message that is turned down leaves
     the previous tags in place. */
  dravex_rfid_data_t* d = dravexc__record(header, data, sizeof *d);
  if (!d) return;
  release_tags(device);
  /* The count holds 16 bits: more tags than that keep the first 65535. */
  uint32_t n = d->tags ? dravexc__clamp(d->tags_count, UINT16_MAX) : 0;
  device->tags = dravexc__resize(device->tags, n, sizeof *device->tags, "tags");
  device->tags_count = (uint16_t)(device->tags ? n : 0);
  /* The 16-bit index is enough because tags_count is at most 65535: i reaches 65535 and the loop
     ends before it could wrap to 0. */
  for (uint16_t i = 0; i < device->tags_count; i++) {
    dravex_rfid_tag_t* to = &device->tags[i];
    const dravex_rfid_tag_t* from = &d->tags[i];
    to->type = from->type;
    /* Passing NULL asks for a new block instead of reusing the slot's pointer, which may be
       uninitialised after the resize. If no block results, guid_count is 0 and the tag keeps just
       its type. */
    to->guid = dravexc__assign(NULL, from->guid, from->guid_count, 1, "tag bytes");
    to->guid_count = to->guid ? from->guid_count : 0;
  }
}
