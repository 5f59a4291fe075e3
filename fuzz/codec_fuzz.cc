// Decodes arbitrary bytes as a header, then as the body of every kind of the
// catalogue (the header's own kind first). Decoded bodies are re-encoded and
// released.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dravex/catalogue.h"

namespace {

std::vector<dravex_xdr_function_t>& Rows() {
  static std::vector<dravex_xdr_function_t> rows = [] {
    dravexxdr_ftable_init();
    int n = dravexxdr_ftable_rows(nullptr, 0);
    std::vector<dravex_xdr_function_t> r((size_t)n);
    dravexxdr_ftable_rows(r.data(), n);
    return r;
  }();
  return rows;
}

void TryBody(const dravex_xdr_function_t& r, const uint8_t* data, size_t size) {
  std::vector<uint8_t> body(r.struct_size);
  if (r.packfunc((void*)data, size, body.data(), DRAVEXXDR_DECODE) <= 0) return;
  size_t wire = r.wiresize(body.data());
  std::vector<uint8_t> out(wire + 1);
  int n = r.packfunc(out.data(), out.size(), body.data(), DRAVEXXDR_ENCODE);
  if (n != (int)wire) __builtin_trap();
  void* c = r.clone(body.data());
  if (c) r.free_(c);
  r.cleanup(body.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<dravex_xdr_function_t>& rows = Rows();
  dravex_msghdr_t hdr;
  if (dravex_msghdr_pack((void*)data, size, &hdr, DRAVEXXDR_DECODE) > 0 &&
      size >= DRAVEX_MSGHDR_WIRE_SIZE) {
    const dravex_xdr_function_t* own =
        dravexxdr_get_ftrow(hdr.addr.interf, hdr.type, hdr.subtype);
    size_t left = size - DRAVEX_MSGHDR_WIRE_SIZE;
    if (hdr.size < left) left = hdr.size;
    if (own) TryBody(*own, data + DRAVEX_MSGHDR_WIRE_SIZE, left);
  }
  for (const dravex_xdr_function_t& r : rows) TryBody(r, data, size);
  return 0;
}
