// Walks arbitrary bytes as a WKB geometry; the walker must stay inside them.
#include <cstddef>
#include <cstdint>

#include "dravex/error.h"
#include "dravex/wkb.h"

namespace {

void Quiet(int, int, const char*, int, const char*, ...) {}

void Count(void* user, double, double, double, double) { ++*static_cast<size_t*>(user); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ErrorPrint = Quiet;
  size_t segments = 0;
  const uint8_t* end = dravex_wkb_process_wkb(nullptr, data, size, Count, &segments);
  if (end && (end < data || end > data + size)) __builtin_trap();
  return 0;
}
