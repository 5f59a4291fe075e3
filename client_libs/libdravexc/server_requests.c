/* Requests to the server's own interface (code 1, index 0): the device list
 * and driver names, opening and closing devices, push or pull delivery, the
 * pull-mode data request and replace rules. */
#include <string.h>

#include "internal.h"

/* Asks the server about its devices and sets how data is delivered, through dravexc_client_request
   with a NULL device. Listing runs in two stages: dravexc_client_get_devlist fills client->devinfo
   with addresses, then dravexc_client_get_driverinfo asks for the name of each entry. Opening and
   closing share device_access, which compares the access granted with the access asked for. The
   delivery mode kept in the client decides whether dravexc_client_requestdata sends anything.
   Decoded replies belong to the caller here and are freed after copying. */
static void copy_name(char* dest, size_t cap, const char* src) {
  if (!dest || cap == 0) return;
  size_t n = strnlen(src, DRAVEX_MAX_DRIVER_STRING_LEN);
  /* Keeps one byte for the terminator: with cap 4, a five-character name is cut to 3 characters
     plus the zero. */
  if (n > cap - 1) n = cap - 1;
  memcpy(dest, src, n);
  dest[n] = '\0';
}

int dravexc_client_get_devlist(dravexc_client_t* client) {
  dravex_device_devlist_t* rep = NULL;
  /* A request may succeed without a reply body, so rep is tested as well as the result. */
  if (dravexc_client_request(client, NULL, DRAVEX_DRAVEX_REQ_DEVLIST, NULL,
                             (void**)&rep) < 0 ||
      !rep) {
    dravexc__error("failed to get response");
    return -1;
  }
  uint32_t n = rep->devices_count;
  /* devices beyond the capacity of devinfo are dropped without an error. */
  if (n > DRAVEXC_MAX_DEVICES) n = DRAVEXC_MAX_DEVICES;
  for (uint32_t i = 0; i < n; i++) {
    client->devinfo[i].addr = rep->devices[i];
    /* Empties the name so that an entry whose driver query fails does not show the name of an
       earlier device. */
    client->devinfo[i].drivername[0] = '\0';
  }
  client->devinfo_count = (int)n;
  dravex_device_devlist_t_free(rep);
  /* The addresses and count stay in place even if this returns -1 for a missing name. */
  return dravexc_client_get_driverinfo(client);
}

int dravexc_client_get_driverinfo(dravexc_client_t* client) {
  /* Stops at the first failure: names already fetched are kept and later entries are left as they
     were. */
  for (int i = 0; i < client->devinfo_count; i++) {
    dravex_device_driverinfo_t req;
    memset(&req, 0, sizeof req);
    req.addr = client->devinfo[i].addr;
    dravex_device_driverinfo_t* rep = NULL;
    if (dravexc_client_request(client, NULL, DRAVEX_DRAVEX_REQ_DRIVERINFO,
                               &req, (void**)&rep) < 0 ||
        !rep) {
      dravexc__error("failed to get response");
      return -1;
    }
    copy_name(client->devinfo[i].drivername,
              sizeof client->devinfo[i].drivername, rep->driver_name);
    dravex_device_driverinfo_t_free(rep);
  }
  return 0;
}

/* One device-access request; the reply must grant the access asked for. */
static int device_access(dravexc_client_t* client, int interf, int index,
                         int access, char* drivername, int len) {
  dravex_device_req_t req;
  memset(&req, 0, sizeof req);
  req.addr.interf = (uint16_t)interf;
  req.addr.index = (uint16_t)index;
  req.access = (uint8_t)access;
  req.driver_name_count = 0;
  dravex_device_req_t* rep = NULL;
  if (dravexc_client_request(client, NULL, DRAVEX_DRAVEX_REQ_DEV, &req,
                             (void**)&rep) < 0 ||
      !rep) {
    dravexc__error("failed to get response");
    return -1;
  }
  /* Read before the reply is freed, as the error text needs it. */
  int granted = rep->access;
  /* An acknowledged request can still carry a different access, for example when an open is
     answered with an error mode; that counts as failure. */
  if (granted != access) {
    dravexc__error("requested [%d] access, but got [%d] access", access,
                   granted);
    dravex_device_req_t_free(rep);
    return -1;
  }
  /* Closing passes NULL and 0, so no name is copied then. */
  if (len > 0) copy_name(drivername, (size_t)len, rep->driver_name);
  dravex_device_req_t_free(rep);
  return 0;
}

int dravexc_client_subscribe(dravexc_client_t* client, int interf, int index,
                             int access, char* drivername, int len) {
  return device_access(client, interf, index, access, drivername, len);
}

int dravexc_client_unsubscribe(dravexc_client_t* client, int interf,
                               int index) {
  return device_access(client, interf, index, DRAVEX_CLOSE_MODE, NULL, 0);
}

int dravexc_client_datamode(dravexc_client_t* client, uint8_t mode) {
  dravex_device_datamode_req_t req;
  req.mode = mode;
  if (dravexc_client_request(client, NULL, DRAVEX_DRAVEX_REQ_DATAMODE, &req,
                             NULL) < 0)
    return -1;
  /* Stored only after the server has accepted the mode, so that a failed change leaves
     dravexc_client_requestdata working by the old one. */
  client->data_mode = mode;
  return 0;
}

int dravexc_client_requestdata(dravexc_client_t* client) {
  /* In push mode, or with a request already outstanding, there is nothing to send and the call
     succeeds at once. */
  if (client->data_mode != DRAVEX_DATAMODE_PULL || client->data_requested)
    return 0;
  int r = dravexc_client_request(client, NULL, DRAVEX_DRAVEX_REQ_DATA, NULL,
                                 NULL);
  /* The flags change only on success, so a failed request can be repeated by the next call instead
     of being taken as outstanding. */
  if (r == 0) {
    client->data_requested = 1;
    client->data_received = 0;
  }
  return r;
}

int dravexc_client_set_replace_rule(dravexc_client_t* client, int interf,
                                    int index, int type, int subtype,
                                    int replace) {
  dravex_device_set_replace_rule_req_t req;
  req.interf = interf;
  req.index = index;
  req.type = type;
  req.subtype = subtype;
  req.replace = replace;
  if (dravexc_client_request(client, NULL, DRAVEX_DRAVEX_REQ_ADD_REPLACE_RULE,
                             &req, NULL) < 0)
    return -1;
  return 0;
}
