/* The field macros of the structure descriptions (the .def files under
 * dravex/msg/). A description is read several times with different meanings
 * of these macros: once to declare the C structures and the prototypes of
 * their functions (dravex/msg/declare.h), once in the library to generate the
 * codec, copy, cleanup and size functions, and once to build the
 * (interface, type, subtype) table.
 *
 *   DX_STRUCT(name, fields...)       the structure dravex_<name>_t
 *   DX_F(type, field)                a scalar or a nested record
 *   DX_FA(type, field, n)            a fixed array of n elements
 *   DX_VA(type, field)               uint32 field_count + malloc'd array
 *   DX_CA(type, field, n)            uint32 field_count + fixed storage of n;
 *                                    travels as a variable array of at most n
 *   DX_MSG(interf, type, subtype, name)  body of a message kind; an
 *                                    acknowledgement or refusal uses its
 *                                    request's entry unless it has its own
 *   DX_MSG_ANY(type, subtype, name)  body of a kind on every interface
 *
 * Field types: uint8_t, int8_t, char, uint16_t, int16_t, uint32_t, int32_t,
 * float, double, or an earlier dravex_<name>_t.
 *
 * A fixed char array decoded from the wire always ends in '\0': its last
 * element is forced to zero (as counted strings get a terminator of their
 * own); on the wire it is still all n items.
 *
 * "Count + fixed array" has two wire forms, chosen by the macro:
 *  - DX_CA: the count field, then a variable array of `count` elements (the
 *    count again and the elements); a count above n is refused. The device
 *    list (a device list of k devices: 4 + 4 + k * 16 bytes after its
 *    header, so one fits a datagram), the driver information and the device
 *    request travel so.
 *  - DX_F(uint32_t, x_count) followed by DX_FA(char, x, n): the count is an
 *    ordinary field and the array travels whole, n items whatever the count.
 *    The wifi texts (mac, ip, essid: 4 + 32 * 4 = 132 bytes each) travel so.
 * The byte lengths of both are pinned by the codec's tests.
 */
#ifndef DRAVEX_XDR_DESCRIBE_H
#define DRAVEX_XDR_DESCRIBE_H

#define DX_DECLARE_FUNCTIONS(name)                                           \
  int xdr_dravex_##name##_t(dravexxdr_t* xdrs, dravex_##name##_t* msg);     \
  int dravex_##name##_pack(void* buf, size_t buflen, dravex_##name##_t* msg, \
                           int op);                                          \
  unsigned int dravex_##name##_t_copy(dravex_##name##_t* dest,               \
                                      const dravex_##name##_t* src);         \
  void dravex_##name##_t_cleanup(dravex_##name##_t* msg);                    \
  dravex_##name##_t* dravex_##name##_t_clone(const dravex_##name##_t* msg);  \
  void dravex_##name##_t_free(dravex_##name##_t* msg);                       \
  unsigned int dravex_##name##_t_sizeof(const dravex_##name##_t* msg);

#endif
