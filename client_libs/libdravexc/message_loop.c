/* The message loop: requests and their replies, the queue of messages that
 * arrive while a request waits, reading in push and pull mode, dispatch to
 * the registered proxies, and the proxy and callback tables.
 *
 * Ownership of decoded bodies: readpacket decodes into client->data; what
 * decoding allocated there is released once the message has been handled,
 * on every path. A queued message owns a shallow copy of its body together
 * with the arrays inside it; popping hands both back to client->data. */
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

/* Sends requests and commands, waits for replies, and hands incoming data to the proxies. A
   request reads packets until its reply comes and queues the data and syncs that arrive first.
   Reading takes that queue before the socket, then routes each data message by interface and index
   to its proxies' handlers and callbacks. The decoded bodies share client->data, so one must be
   handled, queued or cloned, then released, before the next is read. In pull mode data_requested
   and data_received track a round of data, which a sync closes. */
void dravexc__release(const dravex_msghdr_t* header, void* data) {
  /* With size 0, client->data may still show an earlier message's bytes, so they must not be read
     as pointers to free. */
  if (header->size > 0 && data)
    dravexxdr_cleanup_message(data, header->addr.interf, header->type,
                              header->subtype);
}

/* ---- Requests and commands ---- */

static void address_of(dravex_msghdr_t* h, const dravexc_device_t* device) {
  /* Zeroing first gives the fields that no caller sets, size among them, a defined value. A NULL
     device addresses index 0 of the DRAVEX_DRAVEX_CODE interface instead of a proxy. */
  memset(h, 0, sizeof *h);
  if (device) {
    h->addr = device->addr;
  } else {
    h->addr.interf = DRAVEX_DRAVEX_CODE;
    h->addr.index = 0;
  }
}

/* Returns 0 on an ACK, -2 on a matching NACK and -1 on failure, time-out or a reply to something
   else. *reply is written only when the ACK has a body, so a caller should set it to NULL
   beforehand. It receives a clone, because the decoded body is released before the return. */
int dravexc_client_request(dravexc_client_t* client, dravexc_device_t* device,
                           uint8_t subtype, void* req_data, void** reply) {
  dravex_msghdr_t req;
  address_of(&req, device);
  req.type = DRAVEX_MSGTYPE_REQ;
  req.subtype = subtype;
  if (dravexc_client_writepacket(client, &req, req_data) < 0) return -1;

  /* One deadline for the reply, however slowly its bytes come. */
  double deadline = dravexc__monotonic() + client->request_timeout;
  while (dravexc__monotonic() < deadline) {
    /* Waiting in slices of 10 ms lets the loop test the deadline again even when nothing arrives. */
    int ready = dravexc_client_internal_peek(client, 10);
    if (ready < 0) return -1;
    if (ready == 0) continue;
    dravex_msghdr_t rep;
    if (dravexc__readpacket_until(client, &rep, client->data, deadline) < 0)
      return -1;
    /* Replies carry no request number here: interface, index and subtype alone decide whether one
       belongs to this request. */
    int same = rep.addr.interf == req.addr.interf &&
               rep.addr.index == req.addr.index && rep.subtype == req.subtype;
    switch (rep.type) {
      case DRAVEX_MSGTYPE_DATA:
      case DRAVEX_MSGTYPE_SYNC:
        /* Queued and not dispatched, so no proxy handler or callback runs from here in the middle
           of a request. The push takes over the body's inner arrays whether it succeeds or fails,
           hence no release follows. */
        dravexc_client_push(client, &rep, client->data);
        break;
      case DRAVEX_MSGTYPE_RESP_ACK:
        if (!same) {
          dravexc__release(&rep, client->data);
          dravexc__error("got the wrong kind of reply (%d %d %d != %d %d %d).",
                         rep.addr.interf, rep.addr.index, rep.subtype,
                         req.addr.interf, req.addr.index, req.subtype);
          return -1;
        }
        if (rep.size > 0 && reply)
          *reply = dravexxdr_clone_message(client->data, rep.addr.interf,
                                           rep.type, rep.subtype);
        dravexc__release(&rep, client->data);
        return 0;
      case DRAVEX_MSGTYPE_RESP_NACK:
        dravexc__release(&rep, client->data);
        if (!same) {
          dravexc__error("got the wrong kind of reply (not good).");
          return -1;
        }
        dravexc__error("got NACK from request");
        return -2;
      default:
        /* Commands and requests are not for a client. */
        dravexc__release(&rep, client->data);
        break;
    }
  }
  dravexc__error("timed out waiting for server reply to request %s:%d:%s:%d",
                 interf_to_str(req.addr.interf), req.addr.index,
                 msgtype_to_str(DRAVEX_MSGTYPE_REQ), req.subtype);
  return -1;
}

int dravexc_client_write(dravexc_client_t* client, dravexc_device_t* device,
                         uint8_t subtype, void* cmd, double* timestamp) {
  (void)timestamp;  /* the packet layer stamps the time of writing */
  /* Nothing waits for an answer: the result tells only how the writing went, not whether the
     device obeyed. */
  dravex_msghdr_t h;
  address_of(&h, device);
  h.type = DRAVEX_MSGTYPE_CMD;
  h.subtype = subtype;
  return dravexc_client_writepacket(client, &h, cmd);
}

/* ---- The queue ---- */

int dravexc_client_push(dravexc_client_t* client, dravex_msghdr_t* header,
                        void* data) {
  /* When the ring is full the oldest message gives way. With queue_size 4 and queue_first 3, slot
     3 is emptied, queue_first wraps to 0 and queue_len drops to 3; the new message then goes to (0
     + 3) % 4, the slot just freed. */
  if (client->queue_len == client->queue_size) {
    dravexc__error("queue overflow; discarding packets");
    dravexc_queue_item_t* old = &client->queue[client->queue_first];
    dravexc__release(&old->header, old->data);
    free(old->data);
    old->data = NULL;
    client->queue_first = (client->queue_first + 1) % client->queue_size;
    client->queue_len--;
  }
  void* copy = NULL;
  if (header->size > 0 && data) {
    copy = malloc(header->size);
    if (!copy) {
      /* The caller does not release after a push, so the arrays inside the body must be freed here
         or they leak. */
      dravexc__release(header, data);
      dravexc__error("failed to allocate memory for a queued message");
      return -1;
    }
    memcpy(copy, data, header->size);
  }
  dravexc_queue_item_t* item =
      &client->queue[(client->queue_first + client->queue_len) %
                     client->queue_size];
  item->header = *header;
  /* A header without a stored body must say size 0, or the reader that pops it would treat stale
     bytes in client->data as its body. */
  if (!copy) item->header.size = 0;
  item->data = copy;
  client->queue_len++;
  return 0;
}

int dravexc_client_pop(dravexc_client_t* client, dravex_msghdr_t* header,
                       void* data) {
  if (client->queue_len == 0) return -1;
  dravexc_queue_item_t* item = &client->queue[client->queue_first];
  *header = item->header;
  /* Copying the bytes back also moves the inner pointers, so only the outer copy is freed below;
     the arrays are released after the message is handled. */
  if (item->data) memcpy(data, item->data, item->header.size);
  free(item->data);
  item->data = NULL;
  client->queue_first = (client->queue_first + 1) % client->queue_size;
  client->queue_len--;
  return 0;
}

/* ---- Waiting for input ---- */

int dravexc_client_internal_peek(dravexc_client_t* client, int timeout) {
  if (client->sock < 0) {
    dravexc__warning("warning : no socket to peek at");
    return -1;
  }
  /* Bytes of a datagram not parsed yet are input too. */
  if (client->read_xdrdata_len > 0) return 1;
  struct pollfd p = {client->sock,
                     POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL, 0};
  int r = poll(&p, 1, timeout);
  if (r < 0) {
    /* An interrupted wait counts as no input, so the caller simply tries again. */
    if (errno == EINTR) return 0;
    dravexc__error("poll returned error [%s]", strerror(errno));
    /* The result of the retry becomes the result of the peek: callers take a negative value as
       failure and 0 as nothing to read yet. */
    return dravexc_client_disconnect_retry(client);
  }
  if (r > 0 && (p.revents & POLLHUP)) {
    dravexc__error("socket disconnected");
    return dravexc_client_disconnect_retry(client);
  }
  return r;
}

int dravexc_client_peek(dravexc_client_t* client, int timeout) {
  /* Held messages count as input, so no new data is asked for and no poll blocks while some
     remain. */
  if (client->queue_len > 0) return 1;
  if (dravexc_client_requestdata(client) < 0) return -1;
  /* Messages that came before the request's reply are held, not waiting
   * on the socket. */
  if (client->queue_len > 0) return 1;
  return dravexc_client_internal_peek(client, timeout);
}

/* ---- Reading ---- */

int dravexc_client_read_nonblock_withproxy(dravexc_client_t* client,
                                           void** id) {
  dravex_msghdr_t h;
  void* data = client->data;
  for (;;) {
    /* Queued messages arrived before anything still on the socket, so taking them first keeps the
       order of arrival. */
    if (dravexc_client_pop(client, &h, data) != 0) {
      int ready = dravexc_client_internal_peek(client, 0);
      if (ready < 0) return -1;
      if (ready == 0) {
        /* A round can also end without a sync being read here: data came, no request is
           outstanding and nothing more is readable. Clearing the flag makes the round count once. */
        if (!client->data_requested && client->data_received) {
          client->data_received = 0;
          if (id) *id = client->id;
          return 1;
        }
        return 0;
      }
      int r = dravexc_client_readpacket(client, &h, data);
      if (r < 0) return r;
    }

    switch (h.type) {
      case DRAVEX_MSGTYPE_RESP_ACK:
        dravexc__warning("warning : Discarding unclaimed ACK");
        dravexc__release(&h, data);
        continue;
      case DRAVEX_MSGTYPE_SYNC:
        /* Cleared before the check for data, so that even an empty round leaves no request marked
           as outstanding. */
        client->data_requested = 0;
        /* The size test keeps a sync without a body from adding leftover bytes of client->data to
           the count. */
        if (h.subtype == DRAVEX_DRAVEX_SYNC_OVERFLOW && h.size >= 4)
          client->overflow_count += ((dravex_device_sync_t*)data)->dropped;
        dravexc__release(&h, data);
        if (!client->data_received) {
          dravexc__warning("warning : No data recieved with SYNC");
          return -1;
        }
        client->data_received = 0;
        if (id) *id = client->id;
        return 1;
      case DRAVEX_MSGTYPE_DATA: {
        /* Both times move on before the dispatch, so handlers and callbacks already see this
           message's time. */
        client->last_data_time = client->data_time;
        client->data_time = h.timestamp;
        void* taker = dravexc_client_dispatch(client, &h, data);
        dravexc__release(&h, data);
        /* Push mode returns after each data message, with a NULL id when no proxy took it. Pull
           mode goes on reading until the round ends, and an untaken message makes it return -1. */
        if (client->data_mode == DRAVEX_DATAMODE_PUSH) {
          if (id) *id = taker;
          return 1;
        }
        client->data_received = 1;
        if (!taker) {
          dravexc__warning("warning : Failed to dispatch data message: subtype %d",
                           h.subtype);
          printf("address: %u:%u:%s:%u\nsize: %u\n", h.addr.host, h.addr.robot,
                 interf_to_str(h.addr.interf), h.addr.index, h.size);
          return -1;
        }
        continue;
      }
      default:
        dravexc__release(&h, data);
        dravexc__warning("warning : unexpected message type [%s]",
                         msgtype_to_str(h.type));
        dravexc__warning("warning : address: %u:%u:%s:%u\nsize: %u",
                         h.addr.host, h.addr.robot,
                         interf_to_str(h.addr.interf), h.addr.index, h.size);
        return -1;
    }
  }
}

int dravexc_client_read_nonblock(dravexc_client_t* client) {
  return dravexc_client_read_nonblock_withproxy(client, NULL);
}

void* dravexc_client_read(dravexc_client_t* client) {
  /* This first peek sends the pull request if one is needed; the non-blocking read below never
     asks for data itself. */
  if (dravexc_client_peek(client, 0) < 0) return NULL;
  for (;;) {
    void* id = NULL;
    int r = dravexc_client_read_nonblock_withproxy(client, &id);
    if (r < 0 || client->sock < 0) return NULL;
    if (r > 0) return id;
    /* Nothing yet. In pull mode this also asks again when no request is
     * outstanding, as after a reconnect, where the old one was lost. */
    if (dravexc_client_peek(client, -1) < 0) return NULL;
  }
}

/* ---- Dispatch and registration ---- */

void* dravexc_client_dispatch(dravexc_client_t* client,
                              dravex_msghdr_t* header, void* data) {
  /* Several proxies may share an address and each gets the message; the id returned is that of the
     last one with a handler. */
  void* taker = NULL;
  for (int i = 0; i < client->device_count; i++) {
    dravexc_device_t* d = client->device[i];
    if (d->addr.interf != header->addr.interf ||
        d->addr.index != header->addr.index)
      continue;
    /* The times advance even for a proxy without a handler, which is then skipped and does not
       count as a taker. */
    d->prev_data_time = d->data_time;
    d->data_time = header->timestamp;
    if (!d->putmsg) continue;
    d->putmsg(d, header, data);
    /* Set after the handler has stored the data and before the callbacks, which therefore find the
       record updated and marked fresh. */
    d->fresh = 1;
    for (int j = 0; j < d->callback_count; j++)
      d->callback[j](d->callback_data[j]);
    taker = d->id;
  }
  return taker;
}

int dravexc_client_adddevice(dravexc_client_t* client,
                             dravexc_device_t* device) {
  if (client->device_count >= DRAVEXC_MAX_DEVICES) {
    dravexc__error("too many devices");
    return -1;
  }
  device->fresh = 0;
  /* The table keeps the pointer only, so the record must stay allocated until
     dravexc_client_deldevice has removed it. Table order is the order of dispatch. */
  client->device[client->device_count++] = device;
  return 0;
}

int dravexc_client_deldevice(dravexc_client_t* client,
                             dravexc_device_t* device) {
  for (int i = 0; i < client->device_count; i++) {
    if (client->device[i]->id != device->id) continue;
    /* Closes the gap and keeps the others in order: removing entry 1 of 5 moves 5 - 1 - 1 = 3
       pointers down. */
    memmove(&client->device[i], &client->device[i + 1],
            (size_t)(client->device_count - i - 1) * sizeof client->device[0]);
    client->device_count--;
    return 0;
  }
  dravexc__error("unknown device");
  return -1;
}

int dravexc_client_addcallback(dravexc_client_t* client,
                               dravexc_device_t* device,
                               dravexc_callback_t callback, void* data) {
  (void)client;
  if (device->callback_count >= DRAVEXC_MAX_CALLBACKS) {
    dravexc__error("too many registered callbacks; ignoring new callback");
    return -1;
  }
  /* Duplicates are not looked for: a pair registered twice is called twice per message. */
  device->callback[device->callback_count] = callback;
  device->callback_data[device->callback_count] = data;
  device->callback_count++;
  return 0;
}

int dravexc_client_delcallback(dravexc_client_t* client,
                               dravexc_device_t* device,
                               dravexc_callback_t callback, void* data) {
  (void)client;
  /* Compacts in place, dropping each entry where both function and data match. From A, B, A,
     removing A leaves B and a count of 1. Finding no match also returns 0. */
  int kept = 0;
  for (int i = 0; i < device->callback_count; i++) {
    if (device->callback[i] == callback && device->callback_data[i] == data)
      continue;
    device->callback[kept] = device->callback[i];
    device->callback_data[kept] = device->callback_data[i];
    kept++;
  }
  device->callback_count = kept;
  return 0;
}
