/* The blackboard proxy (see dravex/dravexc_blackboard.h). */
#include <assert.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "dravex/dravexc_blackboard.h"
#include "proxy.h"

/* Exchanges keyed entries with a blackboard device: requests subscribe to, fetch and set them, and
   data messages deliver them to a callback. Entries are not cached in the record, so one reaches
   the caller through the callback or through the entry pointer of a request. The typed setters
   pack a value into a heap entry, send it and free it. The unpack functions turn a received entry
   back into a value, and the check functions test its type and subtype beforehand. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_blackboard_putmsg((dravexc_blackboard_t*)device, header, data);
}

dravexc_blackboard_t* dravexc_blackboard_create(dravexc_client_t* client,
                                                uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_blackboard_t), DRAVEX_BLACKBOARD_CODE, index,
                               putmsg);
}

void dravexc_blackboard_destroy(dravexc_blackboard_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_blackboard_subscribe(dravexc_blackboard_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_blackboard_unsubscribe(dravexc_blackboard_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

void dravexc_blackboard_putmsg(dravexc_blackboard_t* device,
                               dravex_msghdr_t* header, void* data) {
  /* Without a callback nobody can receive the entry, so the message is dropped. */
  if (header->type != DRAVEX_MSGTYPE_DATA || !device->entry_callback) return;
  const dravex_blackboard_entry_t* entry = dravexc__record(header, data, sizeof *entry);
  /* The structure is passed by value, but its key, group and data pointers are still those of the
     message body; the contents are not duplicated here. */
  if (entry) device->entry_callback(device, *entry);
}

/* A copy of text as the entries carry it, counted with its NUL. */
static char* copy_text(const char* text, uint32_t* count) {
  /* The text "abc" gives a count of 4. If the allocation fails, the result is NULL and the count
     0. */
  size_t n = strlen(text) + 1;
  char* copy = (char*)malloc(n);
  if (copy) memcpy(copy, text, n);
  *count = copy ? (uint32_t)n : 0;
  return copy;
}

/* Sends request subtype with an entry naming key and group; the reply
 * entry goes to *entry when both exist. The copies are released whatever
 * the outcome. */
static int key_request(dravexc_blackboard_t* device, uint8_t subtype,
                       const char* key, const char* group,
                       dravex_blackboard_entry_t** entry, const char* failure) {
  dravex_blackboard_entry_t req;
  memset(&req, 0, sizeof req);
  req.key = copy_text(key, &req.key_count);
  req.group = copy_text(group, &req.group_count);
  dravex_blackboard_entry_t* reply = NULL;
  /* Starting at -1 sends a failed key or group copy down the same error path as a failed request;
     nothing is sent in that case. */
  int result = -1;
  if (req.key && req.group)
    result = dravexc_client_request(device->info.client, &device->info, subtype,
                                    &req, entry ? (void**)&reply : NULL);
  /* Either pointer may be NULL after a failed copy, which free accepts. */
  free(req.key);
  free(req.group);
  if (result < 0) {
    dravexc__error("%s", failure);
    return -1;
  }
  /* A reply is asked for only when entry was given, so this store needs no test of entry. The
     reply passes to the caller, who must release it. A success without a reply leaves the caller's
     pointer as it was, so it should be initialised before the call. */
  if (reply) *entry = reply;
  return 0;
}

int dravexc_blackboard_subscribe_to_key(dravexc_blackboard_t* device,
                                        const char* key, const char* group,
                                        dravex_blackboard_entry_t** entry) {
  return key_request(device, DRAVEX_BLACKBOARD_REQ_SUBSCRIBE_TO_KEY, key, group,
                     entry, "failed to subscribe to blackboard key");
}

int dravexc_blackboard_get_entry(dravexc_blackboard_t* device, const char* key,
                                 const char* group,
                                 dravex_blackboard_entry_t** entry) {
  return key_request(device, DRAVEX_BLACKBOARD_REQ_GET_ENTRY, key, group, entry,
                     "failed to get to blackboard entry");
}

int dravexc_blackboard_unsubscribe_from_key(dravexc_blackboard_t* device,
                                            const char* key, const char* group) {
  /* With NULL as entry no reply is asked for, and the caller learns only 0 or -1. */
  return key_request(device, DRAVEX_BLACKBOARD_REQ_UNSUBSCRIBE_FROM_KEY, key,
                     group, NULL, "failed to unsubscribe to blackboard key");
}

int dravexc_blackboard_subscribe_to_group(dravexc_blackboard_t* device,
                                          const char* group) {
  return key_request(device, DRAVEX_BLACKBOARD_REQ_SUBSCRIBE_TO_GROUP, "", group,
                     NULL, "failed to subscribe to blackboard group");
}

int dravexc_blackboard_unsubscribe_from_group(dravexc_blackboard_t* device,
                                              const char* group) {
  return key_request(device, DRAVEX_BLACKBOARD_REQ_UNSUBSCRIBE_FROM_GROUP, "",
                     group, NULL, "failed to unsubscribe to blackboard group");
}

int dravexc_blackboard_set_entry(dravexc_blackboard_t* device,
                                 dravex_blackboard_entry_t* entry) {
  /* The entry is not released here, whatever the outcome: it stays with the caller, and set_packed
     relies on that. */
  if (dravexc_client_request(device->info.client, &device->info,
                             DRAVEX_BLACKBOARD_REQ_SET_ENTRY, entry, NULL) < 0) {
    dravexc__error("failed to set blackboard key");
    return -1;
  }
  return 0;
}

/* Takes over the packed entry and frees it whether or not the sending worked, so the typed setters
   have nothing to clean up. */
static int set_packed(dravexc_blackboard_t* device,
                      dravex_blackboard_entry_t* entry) {
  int result = dravexc_blackboard_set_entry(device, entry);
  dravex_blackboard_entry_t_free(entry);
  return result;
}

int dravexc_blackboard_set_string(dravexc_blackboard_t* device, const char* key,
                                  const char* group, const char* value) {
  return set_packed(device, dravexc_pack_blackboard_entry_string(key, group, value));
}

int dravexc_blackboard_set_int(dravexc_blackboard_t* device, const char* key,
                               const char* group, int value) {
  return set_packed(device, dravexc_pack_blackboard_entry_int(key, group, value));
}

int dravexc_blackboard_set_double(dravexc_blackboard_t* device, const char* key,
                                  const char* group, double value) {
  return set_packed(device, dravexc_pack_blackboard_entry_double(key, group, value));
}

/* A new entry of the kind holding size bytes of value, stamped now. */
static dravex_blackboard_entry_t* pack(const char* key, const char* group,
                                       uint16_t type, uint16_t subtype,
                                       const void* value, size_t size) {
  /* The key, group and data stored below are copies, so the entry does not depend on the caller's
     buffers afterwards. */
  dravex_blackboard_entry_t* entry =
      (dravex_blackboard_entry_t*)calloc(1, sizeof *entry);
  assert(entry);
  entry->key = copy_text(key, &entry->key_count);
  entry->group = copy_text(group, &entry->group_count);
  entry->data = (uint8_t*)malloc(size);
  assert(entry->key && entry->group && entry->data);
  /* The bytes are stored as they lie in memory, with no change of byte order; the int and double
     unpackers copy them back the same way. */
  memcpy(entry->data, value, size);
  entry->data_count = (uint32_t)size;
  entry->type = type;
  entry->subtype = subtype;
  struct timeval now;
  gettimeofday(&now, NULL);
  entry->timestamp_sec = (uint32_t)now.tv_sec;
  entry->timestamp_usec = (uint32_t)now.tv_usec;
  return entry;
}

/* The stored length includes the terminator, so "abc" has a data_count of 4. The new entry belongs
   to the caller; set_packed shows the release, through dravex_blackboard_entry_t_free. */
dravex_blackboard_entry_t* dravexc_pack_blackboard_entry_string(const char* key,
                                                                const char* group,
                                                                const char* str) {
  return pack(key, group, DRAVEX_BLACKBOARD_DATATYPE_COMPLEX,
              DRAVEX_BLACKBOARD_DATASUBTYPE_STRING, str, strlen(str) + 1);
}

dravex_blackboard_entry_t* dravexc_pack_blackboard_entry_int(const char* key,
                                                             const char* group,
                                                             int i) {
  return pack(key, group, DRAVEX_BLACKBOARD_DATATYPE_SIMPLE,
              DRAVEX_BLACKBOARD_DATASUBTYPE_INT, &i, sizeof i);
}

dravex_blackboard_entry_t* dravexc_pack_blackboard_entry_double(const char* key,
                                                                const char* group,
                                                                double d) {
  return pack(key, group, DRAVEX_BLACKBOARD_DATATYPE_SIMPLE,
              DRAVEX_BLACKBOARD_DATASUBTYPE_DOUBLE, &d, sizeof d);
}

/* Copies at most size of the entry's data bytes into value, which the
 * caller zeroed. */
static void copy_value(const dravex_blackboard_entry_t* entry, void* value,
                       size_t size) {
  /* Taking the smaller length keeps the copy inside both value and data. For a 4-byte int, a
     data_count of 2 fills two bytes and leaves the others as they were, and a data_count of 8
     copies only four. */
  size_t n = entry->data_count < size ? entry->data_count : size;
  if (n && entry->data) memcpy(value, entry->data, n);
}

/* Returns a new buffer that the caller releases with free. An entry packed from "abc" has a
   data_count of 4, so the buffer has 5 bytes with terminators at positions 3 and 4, and strlen
   still gives 3. */
char* dravexc_unpack_blackboard_entry_string(const dravex_blackboard_entry_t* entry) {
  assert(entry->type == 2);
  assert(entry->subtype == 1);
  /* A text from the wire need not end in a NUL: one is always added. */
  char* result = (char*)malloc((size_t)entry->data_count + 1);
  assert(result);
  copy_value(entry, result, entry->data_count);
  result[entry->data_count] = '\0';
  return result;
}

int dravexc_unpack_blackboard_entry_int(const dravex_blackboard_entry_t* entry) {
  assert(entry->type == 1);
  assert(entry->subtype == 2);
  /* Zeroed first because an entry with too few bytes overwrites only part of it. */
  int value = 0;
  copy_value(entry, &value, sizeof value);
  return value;
}

double dravexc_unpack_blackboard_entry_double(const dravex_blackboard_entry_t* entry) {
  assert(entry->type == 1);
  assert(entry->subtype == 3);
  double value = 0;
  /* Copying the bytes avoids reading a double through the data pointer, which need not be aligned
     for one. */
  copy_value(entry, &value, sizeof value);
  return value;
}

/* Returns 0 for a match and -1 otherwise, so the results of the check functions must be compared
   with 0 and not used as truth values. A NULL entry counts as a mismatch. */
static int check(const dravex_blackboard_entry_t* entry, uint16_t type,
                 uint16_t subtype) {
  return entry && entry->type == type && entry->subtype == subtype ? 0 : -1;
}

int dravexc_check_blackboard_entry_is_string(const dravex_blackboard_entry_t* entry) {
  return check(entry, DRAVEX_BLACKBOARD_DATATYPE_COMPLEX,
               DRAVEX_BLACKBOARD_DATASUBTYPE_STRING);
}

int dravexc_check_blackboard_entry_is_int(const dravex_blackboard_entry_t* entry) {
  return check(entry, DRAVEX_BLACKBOARD_DATATYPE_SIMPLE,
               DRAVEX_BLACKBOARD_DATASUBTYPE_INT);
}

int dravexc_check_blackboard_entry_is_double(const dravex_blackboard_entry_t* entry) {
  return check(entry, DRAVEX_BLACKBOARD_DATATYPE_SIMPLE,
               DRAVEX_BLACKBOARD_DATASUBTYPE_DOUBLE);
}
