/* The message encoding library: XDR bodies looked up by message kind. */
#ifndef DRAVEX_XDR_H
#define DRAVEX_XDR_H

#include "dravex/dravex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes (op 0) msg into at most len bytes of buf and returns the bytes
 * written, or decodes (op 1) buf into msg, allocating its arrays, and returns
 * the structure's in-memory size. len 0 returns 0; failure returns -1. */
typedef int (*dravex_pack_fn_t)(void* buf, size_t len, void* msg, int op);
/* Deep copy into an existing structure; returns the bytes copied. */
typedef unsigned int (*dravex_copy_fn_t)(void* dest, const void* src);
/* Releases the arrays a structure owns, not the structure. */
typedef void (*dravex_cleanup_fn_t)(void* msg);
/* Allocates a deep copy. */
typedef void* (*dravex_clone_fn_t)(const void* msg);
/* Cleanup, then release of the structure. */
typedef void (*dravex_free_fn_t)(void* msg);
/* Scalar bytes plus the bytes of every array element. */
typedef unsigned int (*dravex_sizeof_fn_t)(const void* msg);
/* Exact length of the structure's encoding. */
typedef size_t (*dravex_wiresize_fn_t)(const void* msg);

/* One row of the function table. interf 0 matches every interface. */
typedef struct dravex_xdr_function {
  uint16_t interf;
  uint8_t type;
  uint8_t subtype;
  size_t struct_size;  /* sizeof of the in-memory structure */
  dravex_pack_fn_t packfunc;
  dravex_copy_fn_t copy;
  dravex_cleanup_fn_t cleanup;
  dravex_clone_fn_t clone;
  dravex_free_fn_t free_;
  dravex_sizeof_fn_t sizeof_;
  dravex_wiresize_fn_t wiresize;
} dravex_xdr_function_t;

/* Builds the table of the catalogue once; later calls return 0. */
int dravexxdr_ftable_init(void);
/* Adds (or, with replace, replaces) a row, as plug-in interfaces do.
 * Returns 0, or -1 when the kind exists and replace is 0. */
int dravexxdr_ftable_add(const dravex_xdr_function_t* f, int replace);
/* Releases the table (added rows too). */
void dravexxdr_ftable_fini(void);

/* The row of a message kind, or NULL. Acknowledgements and refusals fall back
 * to their request's row. */
const dravex_xdr_function_t* dravexxdr_get_ftrow(uint16_t interf, uint8_t type,
                                                 uint8_t subtype);
dravex_pack_fn_t dravexxdr_get_packfunc(uint16_t interf, uint8_t type,
                                        uint8_t subtype);
dravex_copy_fn_t dravexxdr_get_copyfunc(uint16_t interf, uint8_t type,
                                        uint8_t subtype);
dravex_cleanup_fn_t dravexxdr_get_cleanupfunc(uint16_t interf, uint8_t type,
                                              uint8_t subtype);
dravex_clone_fn_t dravexxdr_get_clonefunc(uint16_t interf, uint8_t type,
                                          uint8_t subtype);
dravex_free_fn_t dravexxdr_get_freefunc(uint16_t interf, uint8_t type,
                                        uint8_t subtype);
dravex_sizeof_fn_t dravexxdr_get_sizeoffunc(uint16_t interf, uint8_t type,
                                            uint8_t subtype);

/* Copies up to max rows of the table into out (NULL: none) and returns how
 * many rows there are. */
int dravexxdr_ftable_rows(dravex_xdr_function_t* out, int max);

/* Deep copy of a body (NULL when the kind is unknown or allocation fails). */
void* dravexxdr_clone_message(void* msg, uint16_t interf, uint8_t type,
                              uint8_t subtype);
/* Releases what decoding or copying allocated inside msg. */
void dravexxdr_cleanup_message(void* msg, uint16_t interf, uint8_t type,
                               uint8_t subtype);
/* Releases msg and what it owns. */
void dravexxdr_free_message(void* msg, uint16_t interf, uint8_t type,
                            uint8_t subtype);
/* Deep size (the _sizeof of its structure), 0 when unknown. */
unsigned int dravexxdr_sizeof_message(const void* msg, uint16_t interf,
                                      uint8_t type, uint8_t subtype);
/* Exact encoded length of a body, 0 when unknown. */
size_t dravexxdr_wiresize_message(const void* msg, uint16_t interf,
                                  uint8_t type, uint8_t subtype);

#ifdef __cplusplus
}
#endif

#endif
