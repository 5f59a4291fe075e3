// Arbitrary bytes as the other server's answer to a remote driver's
// subscription request, taken in the pieces the reader asks for.
#include <cstdint>

#include "dravex/catalogue.h"
#include "dravex/error.h"
#include "dravex/tcp_remote_driver.h"
#include "dravex/xdr.h"

namespace {
void Quiet(int, int, const char*, int, const char*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    ErrorPrint = Quiet;
    dravexxdr_ftable_init();
    return true;
  }();
  (void)ready;
  dravex_devaddr_t addr{};
  addr.interf = DRAVEX_LASER_CODE;
  RemoteReplyReader reader(addr, DRAVEX_OPEN_MODE);
  size_t off = 0;
  while (off < size && reader.state() == RemoteReplyReader::kMore) {
    size_t want = reader.Want();
    if (want == 0) __builtin_trap();
    size_t n = size - off < want ? size - off : want;
    reader.Take((const char*)data + off, n);
    off += n;
  }
  if (reader.state() == RemoteReplyReader::kDone && reader.driver_name()[63] != 0)
    __builtin_trap();
  return 0;
}
