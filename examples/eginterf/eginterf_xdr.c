/* The codec of the example interface on the system XDR routines, and its
 * entry into the interface and codec tables.
 *
 * Wire forms: the data record is its count as an XDR unsigned int, then the
 * doubles as an XDR variable-length array (the count again, then 8 bytes
 * each); the command is one XDR char (4 bytes); the request one XDR int.
 * The decoder takes nothing on trust: the claimed count must fit the bytes
 * that remain before anything is allocated, and the array's own count must
 * equal it. */
#include "dravex/eginterf.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/xdr.h"

/* Bytes of one double on the wire and in memory. */
#define EGINTERF_DOUBLE_BYTES 8u

int xdr_dravex_eginterf_data_t(XDR* xdrs, dravex_eginterf_data_t* msg) {
  if (!xdr_u_int(xdrs, &msg->stuff_count)) return 0;
  u_int count = msg->stuff_count;
  if (xdrs->x_op == XDR_DECODE) {
    msg->stuff = NULL;
    /* The array's count and its doubles must still be in the stream (a
     * memory stream's x_handy is the bytes it has left). */
    u_int left = (u_int)xdrs->x_handy;
    if (left < 4 || (left - 4) / EGINTERF_DOUBLE_BYTES < count) return 0;
    if (count > 0) {
      msg->stuff = (double*)malloc((size_t)count * EGINTERF_DOUBLE_BYTES);
      if (!msg->stuff) return 0;
    }
  } else if (xdrs->x_op == XDR_ENCODE && count > 0 && !msg->stuff) {
    return 0;
  }
  u_int got = count;
  char* array = (char*)msg->stuff;
  if (!xdr_array(xdrs, &array, &got, count, EGINTERF_DOUBLE_BYTES, (xdrproc_t)xdr_double) ||
      got != count) {
    if (xdrs->x_op == XDR_DECODE) {
      free(msg->stuff);
      msg->stuff = NULL;
    }
    return 0;
  }
  return 1;
}

int xdr_dravex_eginterf_cmd_t(XDR* xdrs, dravex_eginterf_cmd_t* msg) {
  /* xdr_char codes the platform's char, which is unsigned on some
   * machines; coding the signed value as the int xdr_char writes keeps
   * the wire form and the sign the same everywhere. */
  int value = msg->command;
  if (!xdr_int(xdrs, &value)) return 0;
  if (xdrs->x_op == XDR_DECODE) msg->command = (signed char)value;
  return 1;
}

int xdr_dravex_eginterf_req_t(XDR* xdrs, dravex_eginterf_req_t* msg) {
  int value = msg->value;
  if (!xdr_int(xdrs, &value)) return 0;
  if (xdrs->x_op == XDR_DECODE) msg->value = value;
  return 1;
}

/* One memory stream over buf for the filter; the result of a pack
 * function. */
static int pack(void* buf, size_t buflen, void* msg, int op, xdrproc_t filter,
                int size) {
  if (buflen == 0) return 0;
  if (!buf || !msg || buflen > UINT_MAX) return -1;
  XDR xdrs;
  xdrmem_create(&xdrs, (char*)buf, (u_int)buflen,
                op == DRAVEXXDR_ENCODE ? XDR_ENCODE : XDR_DECODE);
  int ok = ((int (*)(XDR*, void*))filter)(&xdrs, msg);
  int pos = (int)xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  if (!ok) return -1;
  return op == DRAVEXXDR_ENCODE ? pos : size;
}

int dravex_eginterf_data_pack(void* buf, size_t buflen, dravex_eginterf_data_t* msg, int op) {
  return pack(buf, buflen, msg, op, (xdrproc_t)xdr_dravex_eginterf_data_t,
              (int)sizeof(dravex_eginterf_data_t));
}

int dravex_eginterf_cmd_pack(void* buf, size_t buflen, dravex_eginterf_cmd_t* msg, int op) {
  return pack(buf, buflen, msg, op, (xdrproc_t)xdr_dravex_eginterf_cmd_t,
              (int)sizeof(dravex_eginterf_cmd_t));
}

int dravex_eginterf_req_pack(void* buf, size_t buflen, dravex_eginterf_req_t* msg, int op) {
  return pack(buf, buflen, msg, op, (xdrproc_t)xdr_dravex_eginterf_req_t,
              (int)sizeof(dravex_eginterf_req_t));
}

unsigned int dravex_eginterf_data_t_copy(dravex_eginterf_data_t* dest,
                                         const dravex_eginterf_data_t* src) {
  if (!dest || !src) return 0;
  dest->stuff_count = src->stuff_count;
  dest->stuff = NULL;
  if (src->stuff && src->stuff_count > 0) {
    size_t bytes = (size_t)src->stuff_count * EGINTERF_DOUBLE_BYTES;
    dest->stuff = (double*)malloc(bytes);
    if (!dest->stuff) {
      dest->stuff_count = 0;
      return 0;
    }
    memcpy(dest->stuff, src->stuff, bytes);
  }
  return src->stuff_count * EGINTERF_DOUBLE_BYTES + 4;
}

unsigned int dravex_eginterf_cmd_t_copy(dravex_eginterf_cmd_t* dest,
                                        const dravex_eginterf_cmd_t* src) {
  if (!dest || !src) return 0;
  dest->command = src->command;
  return 1;
}

unsigned int dravex_eginterf_req_t_copy(dravex_eginterf_req_t* dest,
                                        const dravex_eginterf_req_t* src) {
  if (!dest || !src) return 0;
  dest->value = src->value;
  return 4;
}

void dravex_eginterf_data_t_cleanup(const dravex_eginterf_data_t* msg) {
  if (msg) free(msg->stuff);
}

void dravex_eginterf_cmd_t_cleanup(const dravex_eginterf_cmd_t* msg) { (void)msg; }

void dravex_eginterf_req_t_cleanup(const dravex_eginterf_req_t* msg) { (void)msg; }

dravex_eginterf_data_t* dravex_eginterf_data_t_clone(const dravex_eginterf_data_t* msg) {
  if (!msg) return NULL;
  dravex_eginterf_data_t* c = (dravex_eginterf_data_t*)malloc(sizeof *c);
  if (!c) return NULL;
  if (dravex_eginterf_data_t_copy(c, msg) == 0) {
    free(c);
    return NULL;
  }
  return c;
}

dravex_eginterf_cmd_t* dravex_eginterf_cmd_t_clone(const dravex_eginterf_cmd_t* msg) {
  if (!msg) return NULL;
  dravex_eginterf_cmd_t* c = (dravex_eginterf_cmd_t*)malloc(sizeof *c);
  if (c) dravex_eginterf_cmd_t_copy(c, msg);
  return c;
}

dravex_eginterf_req_t* dravex_eginterf_req_t_clone(const dravex_eginterf_req_t* msg) {
  if (!msg) return NULL;
  dravex_eginterf_req_t* c = (dravex_eginterf_req_t*)malloc(sizeof *c);
  if (c) dravex_eginterf_req_t_copy(c, msg);
  return c;
}

void dravex_eginterf_data_t_free(dravex_eginterf_data_t* msg) {
  dravex_eginterf_data_t_cleanup(msg);
  free(msg);
}

void dravex_eginterf_cmd_t_free(dravex_eginterf_cmd_t* msg) { free(msg); }

void dravex_eginterf_req_t_free(dravex_eginterf_req_t* msg) { free(msg); }

unsigned int dravex_eginterf_data_t_sizeof(const dravex_eginterf_data_t* msg) {
  return msg ? msg->stuff_count * EGINTERF_DOUBLE_BYTES + 4 : 0;
}

unsigned int dravex_eginterf_cmd_t_sizeof(const dravex_eginterf_cmd_t* msg) {
  return msg ? 1 : 0;
}

unsigned int dravex_eginterf_req_t_sizeof(const dravex_eginterf_req_t* msg) {
  return msg ? 4 : 0;
}

/* ---- The codec table's rows ----
 *
 * The table calls through untyped pointers; these forward to the typed
 * functions above so that no call goes through a mismatched type. */

#define EGINTERF_ROW_FUNCTIONS(kind)                                            \
  static int row_##kind##_pack(void* buf, size_t len, void* msg, int op) {      \
    return dravex_eginterf_##kind##_pack(buf, len, (dravex_eginterf_##kind##_t*)msg, op); \
  }                                                                             \
  static unsigned int row_##kind##_copy(void* dest, const void* src) {          \
    return dravex_eginterf_##kind##_t_copy((dravex_eginterf_##kind##_t*)dest,   \
                                           (const dravex_eginterf_##kind##_t*)src); \
  }                                                                             \
  static void row_##kind##_cleanup(void* msg) {                                 \
    dravex_eginterf_##kind##_t_cleanup((dravex_eginterf_##kind##_t*)msg);       \
  }                                                                             \
  static void* row_##kind##_clone(const void* msg) {                            \
    return dravex_eginterf_##kind##_t_clone((const dravex_eginterf_##kind##_t*)msg); \
  }                                                                             \
  static void row_##kind##_free(void* msg) {                                    \
    dravex_eginterf_##kind##_t_free((dravex_eginterf_##kind##_t*)msg);          \
  }                                                                             \
  static unsigned int row_##kind##_sizeof(const void* msg) {                    \
    return dravex_eginterf_##kind##_t_sizeof((const dravex_eginterf_##kind##_t*)msg); \
  }

EGINTERF_ROW_FUNCTIONS(data)
EGINTERF_ROW_FUNCTIONS(cmd)
EGINTERF_ROW_FUNCTIONS(req)

/* Exact encoded lengths, which the transports size their buffers by. */
static size_t row_data_wiresize(const void* msg) {
  const dravex_eginterf_data_t* d = (const dravex_eginterf_data_t*)msg;
  return 8 + (size_t)d->stuff_count * EGINTERF_DOUBLE_BYTES;
}

static size_t row_word_wiresize(const void* msg) {
  (void)msg;
  return 4;
}

#define EGINTERF_ROW(type, subtype, kind, wiresize)                                   \
  {DRAVEX_EGINTERF_CODE, (type), (subtype), sizeof(dravex_eginterf_##kind##_t),       \
   row_##kind##_pack, row_##kind##_copy, row_##kind##_cleanup, row_##kind##_clone,    \
   row_##kind##_free, row_##kind##_sizeof, (wiresize)}

static const dravex_xdr_function_t kRows[] = {
    EGINTERF_ROW(DRAVEX_MSGTYPE_DATA, DRAVEX_EGINTERF_DATA, data, row_data_wiresize),
    EGINTERF_ROW(DRAVEX_MSGTYPE_CMD, DRAVEX_EGINTERF_CMD, cmd, row_word_wiresize),
    /* The acknowledgement falls back to the request's row. */
    EGINTERF_ROW(DRAVEX_MSGTYPE_REQ, DRAVEX_EGINTERF_REQ, req, row_word_wiresize),
};

int eginterf_register_interface(void) {
  if (itable_init() != 0) return -1;
  dravex_interface_record_t known;
  if (lookup_interface_code(DRAVEX_EGINTERF_CODE, &known) == 0) {
    if (strcmp(known.name, DRAVEX_EGINTERF_STRING) != 0) return -1;
  } else if (itable_add(DRAVEX_EGINTERF_STRING, DRAVEX_EGINTERF_CODE, 1) != 0) {
    return -1;
  }
  for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; i++) {
    /* A row already there (an earlier call) is kept. */
    if (dravexxdr_ftable_add(&kRows[i], 0) != 0 &&
        !dravexxdr_get_ftrow(kRows[i].interf, kRows[i].type, kRows[i].subtype))
      return -1;
  }
  return 0;
}
