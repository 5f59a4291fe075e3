// Decodes arbitrary bytes as a JPEG stream into a bounded buffer; a failure
// must come back as -1, never as a write past the buffer or an exit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dravex/error.h"
#include "dravex/jpeg.h"

namespace {

void Quiet(int, int, const char*, int, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ErrorPrint = Quiet;
  if (size == 0 || size > (1u << 20)) return 0;
  static std::vector<unsigned char> out(256 * 256 * 3);
  std::vector<unsigned char> in(data, data + size);
  int n = jpeg_decompress(out.data(), (int)out.size(), in.data(), (int)in.size());
  if (n != -1 && (n <= 0 || (size_t)n > out.size() || n % 3 != 0)) __builtin_trap();
  return 0;
}
