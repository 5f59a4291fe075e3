/* The blackboard proxy: the client side of a shared store of typed values
 * under a key and a group (interface 64).
 *
 * The proxy subscribes to keys or whole groups, reads and writes entries,
 * and hands every entry the device pushes to `entry_callback`; without one,
 * pushed entries are dropped. The entry helpers build entries from a text,
 * an int or a double and read them back; an entry they return is the
 * caller's, released with dravex_blackboard_entry_t_free. */
#ifndef DRAVEX_DRAVEXC_BLACKBOARD_H
#define DRAVEX_DRAVEXC_BLACKBOARD_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_blackboard {
  dravexc_device_t info;
  /* Called with the proxy and the entry for every data message of the
   * device; the entry's arrays are valid only during the call. */
  void (*entry_callback)(struct dravexc_blackboard* device,
                         dravex_blackboard_entry_t entry);
} dravexc_blackboard_t;

DRAVEXC_EXPORT dravexc_blackboard_t* dravexc_blackboard_create(
    dravexc_client_t* client, uint32_t index);
DRAVEXC_EXPORT void dravexc_blackboard_destroy(dravexc_blackboard_t* device);
DRAVEXC_EXPORT int dravexc_blackboard_subscribe(dravexc_blackboard_t* device,
                                                int access);
DRAVEXC_EXPORT int dravexc_blackboard_unsubscribe(dravexc_blackboard_t* device);
/* The data handler: passes each entry to entry_callback. */
DRAVEXC_EXPORT void dravexc_blackboard_putmsg(dravexc_blackboard_t* device,
                                              dravex_msghdr_t* header,
                                              void* data);

/* Requests; each returns 0, or -1 on failure or refusal. The entry outputs
 * receive the device's answer (the caller's to release) and are left
 * untouched when there is none. */
DRAVEXC_EXPORT int dravexc_blackboard_subscribe_to_key(
    dravexc_blackboard_t* device, const char* key, const char* group,
    dravex_blackboard_entry_t** entry);
DRAVEXC_EXPORT int dravexc_blackboard_get_entry(dravexc_blackboard_t* device,
                                                const char* key,
                                                const char* group,
                                                dravex_blackboard_entry_t** entry);
DRAVEXC_EXPORT int dravexc_blackboard_unsubscribe_from_key(
    dravexc_blackboard_t* device, const char* key, const char* group);
DRAVEXC_EXPORT int dravexc_blackboard_subscribe_to_group(
    dravexc_blackboard_t* device, const char* group);
DRAVEXC_EXPORT int dravexc_blackboard_unsubscribe_from_group(
    dravexc_blackboard_t* device, const char* group);
/* Writes the caller's entry. */
DRAVEXC_EXPORT int dravexc_blackboard_set_entry(dravexc_blackboard_t* device,
                                                dravex_blackboard_entry_t* entry);
DRAVEXC_EXPORT int dravexc_blackboard_set_string(dravexc_blackboard_t* device,
                                                 const char* key,
                                                 const char* group,
                                                 const char* value);
DRAVEXC_EXPORT int dravexc_blackboard_set_int(dravexc_blackboard_t* device,
                                              const char* key,
                                              const char* group, int value);
DRAVEXC_EXPORT int dravexc_blackboard_set_double(dravexc_blackboard_t* device,
                                                 const char* key,
                                                 const char* group,
                                                 double value);

/* New entries, stamped with the wall clock. */
DRAVEXC_EXPORT dravex_blackboard_entry_t* dravexc_pack_blackboard_entry_string(
    const char* key, const char* group, const char* str);
DRAVEXC_EXPORT dravex_blackboard_entry_t* dravexc_pack_blackboard_entry_int(
    const char* key, const char* group, int i);
DRAVEXC_EXPORT dravex_blackboard_entry_t* dravexc_pack_blackboard_entry_double(
    const char* key, const char* group, double d);
/* The entry's data_count bytes followed by a NUL, in a new buffer the caller
 * frees. */
DRAVEXC_EXPORT char* dravexc_unpack_blackboard_entry_string(
    const dravex_blackboard_entry_t* entry);
/* The value held in the entry's first 4 (8) data bytes; an entry with fewer
 * bytes gives them with the rest zero. */
DRAVEXC_EXPORT int dravexc_unpack_blackboard_entry_int(
    const dravex_blackboard_entry_t* entry);
DRAVEXC_EXPORT double dravexc_unpack_blackboard_entry_double(
    const dravex_blackboard_entry_t* entry);
/* 0 when the entry exists and holds a value of the kind, otherwise -1. */
DRAVEXC_EXPORT int dravexc_check_blackboard_entry_is_string(
    const dravex_blackboard_entry_t* entry);
DRAVEXC_EXPORT int dravexc_check_blackboard_entry_is_int(
    const dravex_blackboard_entry_t* entry);
DRAVEXC_EXPORT int dravexc_check_blackboard_entry_is_double(
    const dravex_blackboard_entry_t* entry);

#ifdef __cplusplus
}
#endif

#endif
