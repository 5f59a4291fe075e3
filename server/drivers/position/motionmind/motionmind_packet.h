// The MotionMind controller's byte packets: the commands the driver sends,
// the search for a reply in the receive buffer, and the status word as a
// position1d status. Pure functions of bytes, without the driver.
#ifndef DRAVEX_DRIVERS_MOTIONMIND_PACKET_H
#define DRAVEX_DRIVERS_MOTIONMIND_PACKET_H

#include <stdint.h>

#include "streambuffer.h"

#define MOTIONMIND_MOVE_SIZE 7
#define MOTIONMIND_READ_SIZE 7
#define MOTIONMIND_SET_ODOM_SIZE 8
#define MOTIONMIND_POSITION_REPLY_SIZE 6
#define MOTIONMIND_STATUS_REPLY_SIZE 4

// The low 8 bits of the sum of n bytes.
uint8_t MotionMindChecksum(const uint8_t* bytes, int n);

// Command packets, into buffers of their sizes above.
void MotionMindMove(uint8_t* buffer, uint8_t address, int32_t counts);
void MotionMindReadPosition(uint8_t* buffer, uint8_t address);
void MotionMindReadStatus(uint8_t* buffer, uint8_t address);
void MotionMindSetPosition(uint8_t* buffer, uint8_t address, int32_t counts);

// Looks for a reply of length bytes from address at the front of rx: bytes
// before the address are dropped, a candidate with a wrong checksum costs
// one byte. 1 when a reply was found (copied to reply and removed), 0 when
// more bytes are needed.
int MotionMindTakeReply(StreamBuffer* rx, uint8_t address, int length, uint8_t* reply);

// The position counts and the status word of replies.
int32_t MotionMindReplyCounts(const uint8_t* reply);
uint16_t MotionMindReplyStatus(const uint8_t* reply);
// The status word as the position1d status byte.
uint8_t MotionMindStatusBits(uint16_t word);

// counts = trunc(x * cpr * gear_ratio), clamped to the int32 range; a
// position that is no number gives 0 counts and false.
bool MotionMindCounts(double x, int cpr, double gear_ratio, int32_t* counts);

#endif
