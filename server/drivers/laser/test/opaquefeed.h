// Feeding a scripted opaque device's subscribers with a device's bytes, in
// chunks of a given size, as a byte-stream device would publish them.
#ifndef DRAVEX_TEST_OPAQUEFEED_H
#define DRAVEX_TEST_OPAQUEFEED_H

#include <algorithm>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex_test/scripted_device.h"

namespace byteframes {

// chunk 0: all bytes in one message.
inline void Feed(dravex_test::ScriptedDevice* stream, const std::vector<uint8_t>& bytes,
                 size_t chunk = 0) {
  if (chunk == 0) chunk = bytes.size();
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    std::vector<uint8_t> part(bytes.begin() + at,
                              bytes.begin() + std::min(bytes.size(), at + chunk));
    dravex_opaque_data_t d{(uint32_t)part.size(), part.data()};
    stream->PublishData(DRAVEX_OPAQUE_DATA_STATE, &d);
  }
}

// The bytes of every opaque command the device received, one entry each.
inline std::vector<std::vector<uint8_t>> CommandBytes(dravex_test::ScriptedDevice* stream) {
  std::vector<std::vector<uint8_t>> out;
  for (auto& m : stream->Commands()) {
    auto* d = static_cast<dravex_opaque_data_t*>(m->GetPayload());
    out.emplace_back(d->data, d->data + d->data_count);
  }
  return out;
}

}  // namespace byteframes

#endif
