// Text forms of configuration values that several drivers share.
//
// A bit string names dio lines: "1" and "0" only, at most 32 characters, the
// first character the highest line and the last character line 0; its
// length is the number of lines. A hex string is bytes as pairs of
// hexadecimal digits ("0aFF10" is 10, 255, 16).
#ifndef DRAVEX_DRIVERS_BITSTRING_H
#define DRAVEX_DRIVERS_BITSTRING_H

#include <stdint.h>

enum BitStringResult {
  kBitStringOk = 0,
  kBitStringBadLength,  // empty, or longer than 32 characters
  kBitStringBadChar,    // a character other than "0" and "1"
};

// Parses text into bits (bit i = line i) and count (the length). Both are
// left alone unless the result is kBitStringOk. NULL text is a bad length.
BitStringResult ParseBitString(const char* text, uint32_t* bits, uint32_t* count);

enum HexStringResult {
  kHexStringOk = 0,
  kHexStringOddLength,  // the last digit has no pair
  kHexStringBadDigit,   // a character that is no hexadecimal digit
  kHexStringNoMemory,
};

// Parses text into a malloc'd buffer of one byte per pair (*bytes NULL and
// *count 0 for an empty text). On failure nothing is allocated, *bytes is
// NULL and *count 0.
HexStringResult ParseHexString(const char* text, uint8_t** bytes, uint32_t* count);

#endif
