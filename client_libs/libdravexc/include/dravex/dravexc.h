/* The C client library: the connection object (dravexc_client_t) with its
 * packet layer and message loop, the device record that begins every proxy,
 * the error module and the multi-client.
 *
 * The library is single-threaded: a connection object and its proxies are
 * used by one thread at a time, and nothing inside is locked. Callbacks and
 * message handlers run inside the read calls, in the caller's thread.
 *
 * Diagnostics are formatted into the error module's buffer
 * (dravexc_error_str) and printed on standard error as
 * "dravexc error   : ..." or "dravexc warning   : ...". */
#ifndef DRAVEX_DRAVEXC_H
#define DRAVEX_DRAVEXC_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include "dravex/catalogue.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DRAVEXC_EXPORT __attribute__((visibility("default")))
#else
#define DRAVEXC_EXPORT
#endif

#define DRAVEXC_TRANSPORT_TCP 1
#define DRAVEXC_TRANSPORT_UDP 2

#define DRAVEXC_MAX_DEVICES 4096
#define DRAVEXC_MAX_CALLBACKS 4
#define DRAVEXC_QUEUE_SIZE 512
/* Decoded bodies land in a buffer of this size. */
#define DRAVEXC_DATA_BUFFER_SIZE 8388608
/* Received and encoded bytes; no message (header and body) is larger. */
#define DRAVEXC_XDR_BUFFER_SIZE 33554432
#define DRAVEXC_ERROR_STR_SIZE 1024

struct dravexc_client;
struct dravexc_mclient;

/* A proxy's data handler: copies a data message of its device into the
 * proxy. `device` is the proxy (it begins with its device record). */
typedef void (*dravexc_putmsgfn_t)(void* device, dravex_msghdr_t* header,
                                   void* data);
/* A user callback, run after the handler with its registered argument. */
typedef void (*dravexc_callback_t)(void* data);

/* The device record: the first member of every proxy. */
typedef struct dravexc_device {
  /* The proxy's identity, returned by the read functions for the proxy that
   * received data. */
  void* id;
  struct dravexc_client* client;
  /* Only the interface and index are set and compared. */
  dravex_devaddr_t addr;
  /* Filled when the device is opened. */
  char driver_name[DRAVEX_MAX_DRIVER_STRING_LEN];
  /* Non-zero while the device is open; a reconnect reopens such devices. */
  int subscribed;
  /* Time stamp of the last data message dispatched to the proxy (s). */
  union {
    double data_time;
    double datatime;
  };
  double prev_data_time;
  /* Set to 1 after each dispatched data message; users clear it. */
  int fresh;
  /* Geometry changed; no proxy of the library sets it, users clear it. */
  int fresh_geom;
  /* May be NULL: the proxy then receives no data. */
  dravexc_putmsgfn_t putmsg;
  int callback_count;
  dravexc_callback_t callback[DRAVEXC_MAX_CALLBACKS];
  void* callback_data[DRAVEXC_MAX_CALLBACKS];
} dravexc_device_t;

/* One entry of the server's device list. */
typedef struct dravexc_devinfo {
  dravex_devaddr_t addr;
  char drivername[DRAVEX_MAX_DRIVER_STRING_LEN];
} dravexc_devinfo_t;

/* A held message: its header and a malloc'd copy of the decoded body (or
 * NULL). The entry owns the copy and the arrays inside it. */
typedef struct dravexc_queue_item {
  dravex_msghdr_t header;
  void* data;
} dravexc_queue_item_t;

/* The connection object. Create and destroy it with the functions below;
 * programs read its fields, and change them only through the setters. */
typedef struct dravexc_client {
  /* The object's own address: the identity a completed pull batch reports. */
  void* id;
  char* host;
  int port;
  /* DRAVEXC_TRANSPORT_TCP (initial) or DRAVEXC_TRANSPORT_UDP. */
  int transport;
  struct sockaddr_in server_addr;
  int connected;
  /* Reconnect attempts after a socket failure; negative: without limit. */
  int retry_limit;
  /* Pause between reconnect attempts, in whole seconds. */
  double retry_time;
  /* Messages the server's queue dropped, as its syncs report them. */
  uint32_t overflow_count;
  /* -1 while not connected. */
  int sock;
  /* DRAVEX_DATAMODE_PUSH (initial) or DRAVEX_DATAMODE_PULL. */
  uint8_t data_mode;
  /* A pull request is outstanding. */
  int data_requested;
  /* Data arrived since that request. */
  int data_received;
  dravexc_devinfo_t devinfo[DRAVEXC_MAX_DEVICES];
  int devinfo_count;
  /* Registered proxies, in registration order. */
  dravexc_device_t* device[DRAVEXC_MAX_DEVICES];
  int device_count;
  /* Ring of messages that arrived while a request waited for its reply. */
  dravexc_queue_item_t queue[DRAVEXC_QUEUE_SIZE];
  int queue_first;
  int queue_len;
  int queue_size;
  /* DRAVEXC_DATA_BUFFER_SIZE bytes where decoded bodies land. */
  uint8_t* data;
  /* Where an outgoing message is encoded. */
  uint8_t* write_xdrdata;
  /* Received bytes not yet consumed, read_xdrdata_len of them. */
  uint8_t* read_xdrdata;
  int read_xdrdata_len;
  /* Time stamps of the last data message read and of the one before. */
  double data_time;
  double last_data_time;
  /* Seconds to wait for a reply, and for a connection to open. */
  double request_timeout;
  /* Set while the reconnect procedure runs; failures inside it do not
   * start another one. */
  int reconnecting;
} dravexc_client_t;

/* ---- Connection and packet layer ---- */

/* A new connection object for host:port, not yet connected; registered with
 * mclient when one is given. NULL when host is NULL or the interface table
 * cannot be set up. The object owns a copy of host. */
DRAVEXC_EXPORT dravexc_client_t* dravexc_client_create(
    struct dravexc_mclient* mclient, const char* host, int port);
/* Releases the held messages, the buffers and the object. Does not close the
 * socket: disconnect first. */
DRAVEXC_EXPORT void dravexc_client_destroy(dravexc_client_t* client);
/* Takes effect at the next connect. */
DRAVEXC_EXPORT void dravexc_client_set_transport(dravexc_client_t* client,
                                                 int transport);
DRAVEXC_EXPORT void dravexc_client_set_request_timeout(
    dravexc_client_t* client, unsigned int seconds);
DRAVEXC_EXPORT void dravexc_client_set_retry_limit(dravexc_client_t* client,
                                                   int limit);
DRAVEXC_EXPORT void dravexc_client_set_retry_time(dravexc_client_t* client,
                                                  double seconds);
/* Opens the connection, reads the banner and switches to pull mode.
 * 0 or -1. Blocks for at most twice the request time-out plus 2 s (the
 * connect, the banner, the data-mode request). */
DRAVEXC_EXPORT int dravexc_client_connect(dravexc_client_t* client);
/* 0 or -1. */
DRAVEXC_EXPORT int dravexc_client_disconnect(dravexc_client_t* client);
/* The reconnect procedure run on socket failures: up to retry_limit
 * attempts, each reopening every subscribed proxy. 0 when reconnected. */
DRAVEXC_EXPORT int dravexc_client_disconnect_retry(dravexc_client_t* client);
/* Reads one message: the header (its size replaced by the decoded in-memory
 * size) and the body decoded into data, which must hold
 * DRAVEXC_DATA_BUFFER_SIZE bytes (pass client->data). The caller releases
 * what decoding allocated (dravexxdr_cleanup_message). 0 or -1. */
DRAVEXC_EXPORT int dravexc_client_readpacket(dravexc_client_t* client,
                                             dravex_msghdr_t* header,
                                             void* data);
/* Encodes and sends one message; sets the header's size and stamps it with
 * the time of writing. data may be NULL. 0 or -1 (also when the message was
 * lost and the connection was reopened). */
DRAVEXC_EXPORT int dravexc_client_writepacket(dravexc_client_t* client,
                                              dravex_msghdr_t* header,
                                              void* data);

/* ---- Message loop ---- */

/* Sends request `subtype` to the proxy's device (the server itself when
 * device is NULL) and waits at most request_timeout for its reply. Messages
 * arriving meanwhile are queued. With a reply body and a non-NULL reply, a
 * deep copy is stored in *reply; the caller frees it with its type's free
 * function. 0, -1 (failure, wrong reply, time-out) or -2 (refused). */
DRAVEXC_EXPORT int dravexc_client_request(dravexc_client_t* client,
                                          dravexc_device_t* device,
                                          uint8_t subtype, void* req_data,
                                          void** reply);
/* Sends command `subtype` to the proxy's device. The time stamp argument is
 * not used: every message carries the time it was written. */
DRAVEXC_EXPORT int dravexc_client_write(dravexc_client_t* client,
                                        dravexc_device_t* device,
                                        uint8_t subtype, void* cmd,
                                        double* timestamp);
DRAVEXC_EXPORT int dravexc_client_set_replace_rule(dravexc_client_t* client,
                                                   int interf, int index,
                                                   int type, int subtype,
                                                   int replace);
/* DRAVEX_DATAMODE_PUSH or DRAVEX_DATAMODE_PULL. 0 or -1. */
DRAVEXC_EXPORT int dravexc_client_datamode(dravexc_client_t* client,
                                           uint8_t mode);
/* In pull mode without an outstanding request: asks for the next batch. */
DRAVEXC_EXPORT int dravexc_client_requestdata(dravexc_client_t* client);
/* 1 when messages are held; otherwise requests data (pull mode) and waits
 * up to timeout ms (-1: without limit) for input. 0 nothing, -1 failure. */
DRAVEXC_EXPORT int dravexc_client_peek(dravexc_client_t* client, int timeout);
/* Waits up to timeout ms for input on the connection. */
DRAVEXC_EXPORT int dravexc_client_internal_peek(dravexc_client_t* client,
                                                int timeout);
/* Blocks until something was updated: returns the identity of the proxy
 * that took a data message (push mode) or the client's id after a pull
 * batch; NULL on failure. */
DRAVEXC_EXPORT void* dravexc_client_read(dravexc_client_t* client);
DRAVEXC_EXPORT int dravexc_client_read_nonblock(dravexc_client_t* client);
/* Reads what is available without waiting: 1 (something was read; *id set
 * when id is not NULL), 0 (nothing) or -1. */
DRAVEXC_EXPORT int dravexc_client_read_nonblock_withproxy(
    dravexc_client_t* client, void** id);
/* Holds a message; the queue takes over the body's arrays. A full queue
 * drops its oldest message. */
DRAVEXC_EXPORT int dravexc_client_push(dravexc_client_t* client,
                                       dravex_msghdr_t* header, void* data);
/* Takes the oldest held message; its body (header.size bytes) is copied
 * into data, whose arrays the caller then owns. -1 when empty. */
DRAVEXC_EXPORT int dravexc_client_pop(dravexc_client_t* client,
                                      dravex_msghdr_t* header, void* data);
/* Hands a data message to every proxy of its device; returns the id of the
 * last one with a handler, or NULL. */
DRAVEXC_EXPORT void* dravexc_client_dispatch(dravexc_client_t* client,
                                             dravex_msghdr_t* header,
                                             void* data);
DRAVEXC_EXPORT int dravexc_client_adddevice(dravexc_client_t* client,
                                            dravexc_device_t* device);
DRAVEXC_EXPORT int dravexc_client_deldevice(dravexc_client_t* client,
                                            dravexc_device_t* device);
DRAVEXC_EXPORT int dravexc_client_addcallback(dravexc_client_t* client,
                                              dravexc_device_t* device,
                                              dravexc_callback_t callback,
                                              void* data);
DRAVEXC_EXPORT int dravexc_client_delcallback(dravexc_client_t* client,
                                              dravexc_device_t* device,
                                              dravexc_callback_t callback,
                                              void* data);
/* Fills devinfo with the server's devices and their driver names. */
DRAVEXC_EXPORT int dravexc_client_get_devlist(dravexc_client_t* client);
/* Fills the driver name of every devinfo entry. */
DRAVEXC_EXPORT int dravexc_client_get_driverinfo(dravexc_client_t* client);
/* Opens device interf:index with the access mode; the driver name is copied
 * into drivername (at most len bytes, terminated). 0 or -1. */
DRAVEXC_EXPORT int dravexc_client_subscribe(dravexc_client_t* client,
                                            int interf, int index, int access,
                                            char* drivername, int len);
DRAVEXC_EXPORT int dravexc_client_unsubscribe(dravexc_client_t* client,
                                              int interf, int index);

/* ---- Device layer ---- */

/* Called by a proxy's create function on a zeroed record: fills client,
 * address, handler and identity and registers the proxy. 0 or -1. */
DRAVEXC_EXPORT int dravexc_device_init(dravexc_device_t* device,
                                       dravexc_client_t* client,
                                       uint16_t interf, uint16_t index,
                                       dravexc_putmsgfn_t putmsg);
/* Unregisters the proxy; the first step of its destroy function. */
DRAVEXC_EXPORT int dravexc_device_term(dravexc_device_t* device);
/* Opens the device; fills driver_name and sets subscribed. 0 or negative. */
DRAVEXC_EXPORT int dravexc_device_subscribe(dravexc_device_t* device,
                                            int access);
/* Closes the device and clears subscribed. 0 or negative. */
DRAVEXC_EXPORT int dravexc_device_unsubscribe(dravexc_device_t* device);

/* ---- Error module ---- */

/* The calling thread's text buffer (DRAVEXC_ERROR_STR_SIZE bytes), for a
 * caller that formats its message into it. */
DRAVEXC_EXPORT char* dravexc_error_set_str(void);
/* The text last written in this thread; it stays until the next one. */
DRAVEXC_EXPORT const char* dravexc_error_str(void);

/* ---- Multi-client ---- */

/* A group of connection objects; it does not own them. */
typedef struct dravexc_mclient {
  dravexc_client_t** client;
  int client_count;
  int client_size;
} dravexc_mclient_t;

DRAVEXC_EXPORT dravexc_mclient_t* dravexc_mclient_create(void);
/* Releases the group, not its clients. */
DRAVEXC_EXPORT void dravexc_mclient_destroy(dravexc_mclient_t* mclient);
/* 0 or -1. */
DRAVEXC_EXPORT int dravexc_mclient_addclient(dravexc_mclient_t* mclient,
                                             dravexc_client_t* client);

#ifdef __cplusplus
}
#endif

#endif
