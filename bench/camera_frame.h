// The camera frame the codec figures use: 640x480 RGB888, 921600 image
// bytes, each a 4-byte item on the wire (3686432 bytes with the fixed
// fields), encoded once.
#ifndef DRAVEX_BENCH_CAMERA_FRAME_H
#define DRAVEX_BENCH_CAMERA_FRAME_H

#include <stdint.h>

#include <vector>

#include "dravex/catalogue.h"

namespace dravex_bench {

struct FrameFixture {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(640 * 480 * 3);
  dravex_camera_data_t frame{};
  std::vector<uint8_t> wire;
  int len = 0;
  FrameFixture() {
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (uint8_t)(i * 31 + (i >> 9));
    frame.width = 640;
    frame.height = 480;
    frame.bpp = 24;
    frame.format = DRAVEX_CAMERA_FORMAT_RGB888;
    frame.image_count = (uint32_t)pixels.size();
    frame.image = pixels.data();
    wire.resize(dravexxdr_wiresize_message(&frame, DRAVEX_CAMERA_CODE, DRAVEX_MSGTYPE_DATA,
                                           DRAVEX_CAMERA_DATA_STATE));
    len = dravex_camera_data_pack(wire.data(), wire.size(), &frame, DRAVEXXDR_ENCODE);
  }
};

}  // namespace dravex_bench

#endif
