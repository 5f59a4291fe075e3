// The MotionMind reply search on arbitrary chunks. The first byte sets the
// receive buffer's capacity, the second the controller address; then each
// chunk is a length byte and that many bytes, appended to the buffer, after
// which replies are taken while any is found (position replies when the
// length byte is even, status replies when it is odd).
#include <cstdint>
#include <cstring>

#include "motionmind_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  StreamBuffer rx(data[0] + 6);
  uint8_t address = data[1];
  size_t at = 2;
  while (at < size) {
    uint8_t n = data[at++];
    size_t take = n < size - at ? n : size - at;
    rx.Append(data + at, (uint32_t)take);
    at += take;
    int length = (n & 1) ? MOTIONMIND_STATUS_REPLY_SIZE : MOTIONMIND_POSITION_REPLY_SIZE;
    uint8_t reply[MOTIONMIND_POSITION_REPLY_SIZE];
    while (MotionMindTakeReply(&rx, address, length, reply)) {
      if (reply[0] != address) __builtin_trap();
      if (length == MOTIONMIND_POSITION_REPLY_SIZE)
        (void)MotionMindReplyCounts(reply);
      else
        (void)MotionMindStatusBits(MotionMindReplyStatus(reply));
    }
    if (rx.Count() < 0 || rx.Count() > rx.Capacity()) __builtin_trap();
  }
  return 0;
}
