// Sensor packets of the iRobot tests, built field by field.
#ifndef DRAVEX_TEST_IROBOT_PACKETS_H
#define DRAVEX_TEST_IROBOT_PACKETS_H

#include <stdint.h>

#include "dravex_test/byte_peer.h"

// Fields hold values in host form with zero defaults, so a test sets just what it needs and then
// calls Bytes() for the wire form.
struct SciPacket {
  uint8_t bumps = 0;  // byte 0: bumpers and wheel drops
  uint8_t wall = 0;
  uint8_t dirt_left = 0, dirt_right = 0;
  int16_t distance = 0;  // mm
  int16_t angle = 0;
  uint8_t charging = 0;
  uint16_t voltage = 0;  // mV
  int16_t current = 0;   // mA
  int8_t temperature = 0;
  uint16_t charge = 0, capacity = 0;  // mAh

  // Bytes 2 to 7, 10 and 11 belong to no field and stay 0 in the 26-byte packet.
  dravex_test::Bytes Bytes() const {
    dravex_test::Bytes b(26, 0);
    b[0] = bumps;
    b[1] = wall;
    b[8] = dirt_left;
    b[9] = dirt_right;
    Put(&b, 12, (uint16_t)distance);
    Put(&b, 14, (uint16_t)angle);
    b[16] = charging;
    Put(&b, 17, voltage);
    Put(&b, 19, (uint16_t)current);
    b[21] = (uint8_t)temperature;
    Put(&b, 22, charge);
    Put(&b, 24, capacity);
    return b;
  }
  // Stores v high byte first: a distance of -2 arrives as 0xFFFE and is written as FF, FE.
  static void Put(dravex_test::Bytes* b, int at, uint16_t v) {
    (*b)[at] = (uint8_t)(v >> 8);
    (*b)[at + 1] = (uint8_t)v;
  }
};

#endif
