/* The example interface "eginterf" (code 128): an interface that lives
 * outside the message catalogue. Its three structures, their codec on the
 * system XDR routines, and the set-up that enters the interface and its
 * codec into the interface table and the codec table at run time.
 *
 * The same codec is built into the server plug-in and into the client
 * library eginterf_client; each enters it into the tables of its own
 * process. */
#ifndef DRAVEX_EGINTERF_H
#define DRAVEX_EGINTERF_H

#include <stddef.h>
#include <stdint.h>

#include <rpc/xdr.h>

#include "dravex/dravex.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DRAVEX_EGINTERF_CODE 128
#define DRAVEX_EGINTERF_STRING "eginterf"

/* Data subtype 1: dravex_eginterf_data_t. */
#define DRAVEX_EGINTERF_DATA 1
/* Command subtype 1: dravex_eginterf_cmd_t. */
#define DRAVEX_EGINTERF_CMD 1
/* Request subtype 1 and its acknowledgement: dravex_eginterf_req_t. */
#define DRAVEX_EGINTERF_REQ 1

typedef struct dravex_eginterf_data {
  uint32_t stuff_count;
  /* stuff_count doubles from malloc, owned by the record; NULL for none. */
  double* stuff;
} dravex_eginterf_data_t;

typedef struct dravex_eginterf_cmd {
  /* Signed on every platform: a negative command is a valid one. */
  signed char command;
} dravex_eginterf_cmd_t;

typedef struct dravex_eginterf_req {
  int32_t value;
} dravex_eginterf_req_t;

/* XDR filters: 1 on success, 0 on failure. Decoding the data record
 * allocates its array; on failure nothing stays allocated. */
int xdr_dravex_eginterf_data_t(XDR* xdrs, dravex_eginterf_data_t* msg);
int xdr_dravex_eginterf_cmd_t(XDR* xdrs, dravex_eginterf_cmd_t* msg);
int xdr_dravex_eginterf_req_t(XDR* xdrs, dravex_eginterf_req_t* msg);

/* Pack functions, op DRAVEXXDR_ENCODE or DRAVEXXDR_DECODE: for buflen 0,
 * 0 without touching anything; encode: the bytes written; decode: the
 * structure's in-memory size; -1 when the filter fails. */
int dravex_eginterf_data_pack(void* buf, size_t buflen, dravex_eginterf_data_t* msg, int op);
int dravex_eginterf_cmd_pack(void* buf, size_t buflen, dravex_eginterf_cmd_t* msg, int op);
int dravex_eginterf_req_pack(void* buf, size_t buflen, dravex_eginterf_req_t* msg, int op);

/* Deep copy into dest; the bytes copied (0 for a NULL source, or when the
 * array cannot be allocated). */
unsigned int dravex_eginterf_data_t_copy(dravex_eginterf_data_t* dest,
                                         const dravex_eginterf_data_t* src);
unsigned int dravex_eginterf_cmd_t_copy(dravex_eginterf_cmd_t* dest,
                                        const dravex_eginterf_cmd_t* src);
unsigned int dravex_eginterf_req_t_copy(dravex_eginterf_req_t* dest,
                                        const dravex_eginterf_req_t* src);
/* Releases what the record owns, not the record. */
void dravex_eginterf_data_t_cleanup(const dravex_eginterf_data_t* msg);
void dravex_eginterf_cmd_t_cleanup(const dravex_eginterf_cmd_t* msg);
void dravex_eginterf_req_t_cleanup(const dravex_eginterf_req_t* msg);
/* A new deep copy from malloc (NULL when it cannot be made), released with
 * the _free function. */
dravex_eginterf_data_t* dravex_eginterf_data_t_clone(const dravex_eginterf_data_t* msg);
dravex_eginterf_cmd_t* dravex_eginterf_cmd_t_clone(const dravex_eginterf_cmd_t* msg);
dravex_eginterf_req_t* dravex_eginterf_req_t_clone(const dravex_eginterf_req_t* msg);
/* Cleanup, then release of the record. */
void dravex_eginterf_data_t_free(dravex_eginterf_data_t* msg);
void dravex_eginterf_cmd_t_free(dravex_eginterf_cmd_t* msg);
void dravex_eginterf_req_t_free(dravex_eginterf_req_t* msg);
/* In-memory bytes with the owned array. */
unsigned int dravex_eginterf_data_t_sizeof(const dravex_eginterf_data_t* msg);
unsigned int dravex_eginterf_cmd_t_sizeof(const dravex_eginterf_cmd_t* msg);
unsigned int dravex_eginterf_req_t_sizeof(const dravex_eginterf_req_t* msg);

/* Enters "eginterf" at code 128 into the interface table (building the
 * start-up table first when the process has none yet) and one codec row per
 * message kind into the codec table. Calling it again changes nothing.
 * 0, or -1 when code 128 belongs to another interface or a table cannot
 * take the entry. Not thread-safe against other table changes: call it
 * while the process sets itself up. */
int eginterf_register_interface(void);

#ifdef __cplusplus
}
#endif

#endif
