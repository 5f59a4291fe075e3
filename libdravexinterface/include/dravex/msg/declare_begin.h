/* Gives the description macros their declaration meaning. Include, then the
 * .def files, then dravex/msg/declare_end.h. */
#define DX_STRUCT(name, ...)                                      \
  typedef struct dravex_##name { __VA_ARGS__ } dravex_##name##_t; \
  DX_DECLARE_FUNCTIONS(name)
#define DX_F(type, field) type field;
#define DX_FA(type, field, n) type field[n];
#define DX_VA(type, field) uint32_t field##_count; type* field;
#define DX_CA(type, field, n) uint32_t field##_count; type field[n];
#define DX_MSG(interf, type, subtype, name)
#define DX_MSG_ANY(type, subtype, name)
