// The MotionMind packets and the reply search.
#include "motionmind_packet.h"

#include <math.h>
#include <string.h>

namespace {
// Builds command packets and decodes replies, both with little-endian numbers and a closing
// checksum byte. A reply starts with the address, and its values follow from byte 1.
// MotionMindTakeReply must find a reply in the stream before the decoders may read it, as they
// check nothing themselves.
void PutLe32(uint8_t* at, int32_t v) {
  uint32_t u = (uint32_t)v;
  for (int i = 0; i < 4; i++) at[i] = (uint8_t)(u >> (8 * i));
}
}  // namespace

uint8_t MotionMindChecksum(const uint8_t* bytes, int n) {
  unsigned sum = 0;
  for (int i = 0; i < n; i++) sum += bytes[i];
  return (uint8_t)sum;
}

// Address 1 and 500 counts give 21, 1, 244, 1, 0, 0; the sum 267 leaves checksum 11.
void MotionMindMove(uint8_t* buffer, uint8_t address, int32_t counts) {
  buffer[0] = 21;
  buffer[1] = address;
  PutLe32(buffer + 2, counts);
  buffer[6] = MotionMindChecksum(buffer, 6);
}

void MotionMindReadPosition(uint8_t* buffer, uint8_t address) {
  const uint8_t packet[MOTIONMIND_READ_SIZE] = {26, address, 1, 0, 0, 0, 0};
  memcpy(buffer, packet, sizeof packet);
  buffer[6] = MotionMindChecksum(buffer, 6);
}

void MotionMindReadStatus(uint8_t* buffer, uint8_t address) {
  const uint8_t packet[MOTIONMIND_READ_SIZE] = {26, address, 0, 0, 1, 0, 0};
  memcpy(buffer, packet, sizeof packet);
  buffer[6] = MotionMindChecksum(buffer, 6);
}

void MotionMindSetPosition(uint8_t* buffer, uint8_t address, int32_t counts) {
  buffer[0] = 24;
  buffer[1] = address;
  buffer[2] = 0;
  PutLe32(buffer + 3, counts);
  buffer[7] = MotionMindChecksum(buffer, 7);
}

int MotionMindTakeReply(StreamBuffer* rx, uint8_t address, int length, uint8_t* reply) {
  for (;;) {
    int skip = 0;
    while (skip < rx->Count() && rx->Data()[skip] != address) skip++;
    rx->Drop(skip);
    if (rx->Count() < length) return 0;
    if (MotionMindChecksum(rx->Data(), length - 1) != rx->Data()[length - 1]) {
      // The address value can also occur inside other data, so only one byte goes and a reply
      // starting within this candidate is still found.
      rx->Drop(1);
      continue;
    }
    memcpy(reply, rx->Data(), (size_t)length);
    rx->Drop(length);
    return 1;
  }
}

int32_t MotionMindReplyCounts(const uint8_t* reply) {
  // Widening first keeps a high top byte from overflowing a signed shift; four FF bytes give -1.
  return (int32_t)((uint32_t)reply[1] | ((uint32_t)reply[2] << 8) | ((uint32_t)reply[3] << 16) |
                   ((uint32_t)reply[4] << 24));
}

uint16_t MotionMindReplyStatus(const uint8_t* reply) {
  return (uint16_t)(reply[1] | (reply[2] << 8));
}

uint8_t MotionMindStatusBits(uint16_t word) {
  uint8_t status = 0;
  if (word & (1 << 0)) status |= 1;
  if (word & (1 << 1)) status |= 4;
  if (word & (1 << 7)) status |= 8;
  if (word & (1 << 9)) status |= 16;
  // This bit counts when clear: word 0x0081 gives 1 + 8 + 32 = 41.
  if (!(word & (1 << 2))) status |= 32;
  return status;
}

bool MotionMindCounts(double x, int cpr, double gear_ratio, int32_t* counts) {
  double c = trunc(x * cpr * gear_ratio);
  if (!isfinite(x) || isnan(c)) {
    *counts = 0;
    return false;
  }
  // Converting a double outside the int32 range is undefined, so the clamp must come first.
  if (c > 2147483647.0) c = 2147483647.0;
  if (c < -2147483648.0) c = -2147483648.0;
  *counts = (int32_t)c;
  return true;
}
