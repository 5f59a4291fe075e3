/* The packet layer: one framed message in (readpacket) or out
 * (writepacket). A message is the 40-byte XDR header, whose size is the
 * length of the body, followed by the XDR body.
 *
 * Received bytes collect in read_xdrdata. On TCP each receive asks only for
 * the bytes the current message still needs, so nothing is held between
 * messages; on UDP each receive appends one whole datagram and the buffer is
 * parsed as a stream, so a datagram may end inside a message or hold the
 * start of the next ones. A socket failure runs the reconnect procedure; the
 * peer closing a stream counts as one. */
#define _GNU_SOURCE
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "internal.h"

enum { HDR = DRAVEX_MSGHDR_WIRE_SIZE };

/* Result of one receive into read_xdrdata. */
enum recv_result {
  RECV_DATA,    /* bytes were appended */
  RECV_NONE,    /* time-out */
  RECV_INTR,    /* interrupted by a signal */
  RECV_CLOSED,  /* the peer closed the stream */
  RECV_FAILED   /* recv failed; errno tells why */
};

/* One receive: on TCP at most up to `need` held bytes, on UDP one datagram
 * of whatever size; it waits at most the request time-out, and never past
 * the deadline (0: none). */
static enum recv_result receive(dravexc_client_t* c, int need, double deadline) {
  int udp = c->transport == DRAVEXC_TRANSPORT_UDP;
  size_t room = udp ? (size_t)(DRAVEXC_XDR_BUFFER_SIZE + DRAVEXC_READ_SLACK -
                               c->read_xdrdata_len)
                    : (size_t)(need - c->read_xdrdata_len);
  for (;;) {
    int ms = dravexc__request_timeout_ms(c);
    if (deadline > 0) {
      double left = (deadline - dravexc__monotonic()) * 1000.0;
      if (left <= 0) {
        dravexc__error("timed out waiting for the rest of a message");
        errno = ETIMEDOUT;
        return RECV_NONE;
      }
      if (left < ms) ms = (int)left + 1;
    }
    int eof;
    int r = dravexc__timed_recv(c->sock, c->read_xdrdata + c->read_xdrdata_len,
                                room, 0, ms, &eof);
    if (r > 0) {
      c->read_xdrdata_len += r;
      return RECV_DATA;
    }
    if (eof) {
      /* An empty datagram carries nothing of the stream. */
      if (udp) continue;
      return RECV_CLOSED;
    }
    if (errno == EINTR) return RECV_INTR;
    return r == 0 ? RECV_NONE : RECV_FAILED;
  }
}

/* Reports a lost connection and runs the reconnect procedure. */
static int lost(dravexc_client_t* c, enum recv_result why) {
  if (why == RECV_CLOSED) {
    dravexc__error("socket disconnected");
  } else {
    int e = why == RECV_NONE ? ETIMEDOUT : errno;
    dravexc__error("recv failed with error [%d: %s]", e, strerror(e));
  }
  return dravexc_client_disconnect_retry(c);
}

static void consume(dravexc_client_t* c, int n) {
  if (n > c->read_xdrdata_len) n = c->read_xdrdata_len;
  memmove(c->read_xdrdata, c->read_xdrdata + n,
          (size_t)(c->read_xdrdata_len - n));
  c->read_xdrdata_len -= n;
}

/* Skips a body too large for the buffer by reading and dropping its bytes,
 * so that the stream stays framed. */
static void discard(dravexc_client_t* c, uint32_t size) {
  uint64_t left = size;
  for (;;) {
    int drop = c->read_xdrdata_len < (int64_t)left ? c->read_xdrdata_len
                                                   : (int)left;
    consume(c, drop);
    left -= (uint64_t)drop;
    if (left == 0) return;
    int need = left < DRAVEXC_XDR_BUFFER_SIZE ? (int)left
                                              : DRAVEXC_XDR_BUFFER_SIZE;
    enum recv_result r = receive(c, need, 0);
    if (r == RECV_DATA || r == RECV_INTR) continue;
    /* The rest never came: the stream cannot be framed any more. */
    lost(c, r);
    return;
  }
}

static double now(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

int dravexc_client_readpacket(dravexc_client_t* c, dravex_msghdr_t* header,
                              void* data) {
  return dravexc__readpacket_until(c, header, data, 0);
}

int dravexc__readpacket_until(dravexc_client_t* c, dravex_msghdr_t* header,
                              void* data, double deadline) {
  if (c->sock < 0) {
    dravexc__warning("warning : no socket to read from");
    return -1;
  }
  for (;;) {
    while (c->read_xdrdata_len < HDR) {
      enum recv_result r = receive(c, HDR, deadline);
      if (r == RECV_DATA || r == RECV_INTR) continue;
      if (r == RECV_NONE) return -1;
      if (lost(c, r) != 0) return -1;
    }
    if (dravex_msghdr_pack(c->read_xdrdata, HDR, header, DRAVEXXDR_DECODE) < 0) {
      dravexc__error("failed to unpack header");
      return -1;
    }
    if (header->size > DRAVEXC_MAX_READ_BODY) {
      dravexc__warning("warning : packet is too large, %u bytes", header->size);
      consume(c, HDR);
      discard(c, header->size);
      return -1;
    }
    consume(c, HDR);
    int body = (int)header->size;
    int fresh_start = 0;
    while (c->read_xdrdata_len < body) {
      enum recv_result r = receive(c, body, deadline);
      if (r == RECV_DATA || r == RECV_INTR) continue;
      if (lost(c, r) != 0) return -1;
      fresh_start = 1;  /* the rest of this message went with the old stream */
      break;
    }
    if (!fresh_start) break;
  }

  uint16_t interf = header->addr.interf;
  int size = (int)header->size;
  int decoded = 0;
  if (size > 0) {
    const dravex_xdr_function_t* row =
        dravexxdr_get_ftrow(interf, header->type, header->subtype);
    if (!row || !row->packfunc) {
      dravexc__error("skipping message from %s:%u with unsupported type %s:%u",
                     interf_to_str(interf), header->addr.index,
                     msgtype_to_str(header->type), header->subtype);
      consume(c, size);
      return -1;
    }
    decoded = row->struct_size <= DRAVEXC_DATA_BUFFER_SIZE
                  ? row->packfunc(c->read_xdrdata, (size_t)size, data,
                                  DRAVEXXDR_DECODE)
                  : -1;
    if (decoded < 0) {
      dravexc__error("decoding failed on message from %s:%u with type %s:%u",
                     interf_to_str(interf), header->addr.index,
                     msgtype_to_str(header->type), header->subtype);
      consume(c, size);
      return -1;
    }
  }
  consume(c, size);
  header->size = (uint32_t)decoded;
  return 0;
}

int dravexc_client_writepacket(dravexc_client_t* c, dravex_msghdr_t* header,
                               void* data) {
  if (c->sock < 0) {
    dravexc__warning("warning : no socket to write to");
    return -1;
  }
  uint16_t interf = header->addr.interf;
  int len = 0;
  if (data) {
    dravex_pack_fn_t pack =
        dravexxdr_get_packfunc(interf, header->type, header->subtype);
    if (!pack) {
      dravexc__error("skipping message to %s:%u with unsupported type %s:%u",
                     interf_to_str(interf), header->addr.index,
                     msgtype_to_str(header->type), header->subtype);
      return -1;
    }
    len = pack(c->write_xdrdata + HDR, DRAVEXC_MAX_WRITE_BODY, data,
               DRAVEXXDR_ENCODE);
    if (len < 0) {
      dravexc__error("encoding failed on message from %s:%u with type %s:%u",
                     interf_to_str(interf), header->addr.index,
                     msgtype_to_str(header->type), header->subtype);
      return -1;
    }
  }
  header->size = (uint32_t)len;
  header->timestamp = now();
  if (dravex_msghdr_pack(c->write_xdrdata, HDR, header, DRAVEXXDR_ENCODE) < 0) {
    dravexc__error("failed to pack header");
    return -1;
  }

  size_t total = (size_t)HDR + (size_t)len;
  /* A datagram is the whole message; one too large for the network fails
   * without touching the connection. */
  if (c->transport == DRAVEXC_TRANSPORT_UDP && total > DRAVEXC_MAX_DATAGRAM) {
    dravexc__error("send on body failed with error [%d: %s]", EMSGSIZE,
                   strerror(EMSGSIZE));
    return -1;
  }
  size_t sent = 0;
  while (sent < total) {
    ssize_t r = send(c->sock, c->write_xdrdata + sent, total - sent,
                     MSG_NOSIGNAL);
    if (r > 0) {
      sent += (size_t)r;
      continue;
    }
    if (r == 0 || errno == EAGAIN || errno == EINPROGRESS || errno == EINTR)
      continue;
    dravexc__error("send on body failed with error [%d: %s]", errno,
                   strerror(errno));
    /* The message is lost even when the connection comes back. */
    dravexc_client_disconnect_retry(c);
    return -1;
  }
  return 0;
}
