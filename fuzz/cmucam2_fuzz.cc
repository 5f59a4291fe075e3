// Feeds arbitrary bytes to the CMUcam2 library's parser as the camera's
// stream: lines up to '\r' are answers, tracking packets or frame sizes,
// and a frame size is followed by the frame's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cmucam_serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<packet_f> frame(new packet_f);
  size_t at = 0;
  while (at < size) {
    size_t end = at;
    while (end < size && data[end] != '\r') ++end;
    // The library takes no line longer than 128 bytes; a NUL ends it early.
    std::string line(reinterpret_cast<const char*>(data + at), end - at);
    line.resize(std::min(line.size(), (size_t)129));
    at = end < size ? end + 1 : end;
    int value, has_value;
    cmucam2_parse_answer(line.c_str(), &value, &has_value);
    packet_t packet;
    cmucam2_parse_t_packet(line.c_str(), &packet);
    int width, height;
    if (cmucam2_parse_frame_size(line.c_str(), &width, &height)) {
      if (width < 1 || height < 1 || width > CMUCAM_MAX_FRAME_SIDE ||
          height > CMUCAM_MAX_FRAME_SIDE)
        __builtin_trap();
      size_t need = (size_t)width * height * 3;
      if (size - at < need) break;
      cmucam2_store_frame(frame.get(), width, height, data + at);
      if (frame->xsize > CMUCAM_IMAGE_WIDTH || frame->ysize > CMUCAM_IMAGE_HEIGHT)
        __builtin_trap();
      at += need;
    }
  }
  return 0;
}
