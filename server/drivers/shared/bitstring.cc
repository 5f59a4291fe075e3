/*
 * Two independent parsers turn configuration text into a bit mask or a byte buffer, and every
 * character is checked before a result is handed over.
 */
#include "bitstring.h"

#include <stdlib.h>
#include <string.h>

BitStringResult ParseBitString(const char* text, uint32_t* bits, uint32_t* count) {
  size_t n = text ? strlen(text) : 0;
  if (n == 0 || n > 32) return kBitStringBadLength;
  uint32_t value = 0;
  for (size_t i = 0; i < n; i++) {
    if (text[i] != '0' && text[i] != '1') return kBitStringBadChar;
    // Each new character moves the earlier ones up one place, so "110" gives 6 and a count of 3.
    value = (value << 1) | (text[i] == '1' ? 1u : 0u);
  }
  *bits = value;
  *count = (uint32_t)n;
  return kBitStringOk;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HexStringResult ParseHexString(const char* text, uint8_t** bytes, uint32_t* count) {
  *bytes = NULL;
  *count = 0;
  size_t n = text ? strlen(text) : 0;
  if (n % 2) return kHexStringOddLength;
  if (n == 0) return kHexStringOk;
  // With all digits checked before the malloc, the error return has nothing to free and HexDigit's
  // -1 cannot reach the shifts.
  for (size_t i = 0; i < n; i++)
    if (HexDigit(text[i]) < 0) return kHexStringBadDigit;
  // On success the buffer passes to the caller, who must free it.
  uint8_t* out = (uint8_t*)malloc(n / 2);
  if (!out) return kHexStringNoMemory;
  for (size_t i = 0; i < n / 2; i++)
    out[i] = (uint8_t)(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
  *bytes = out;
  *count = (uint32_t)(n / 2);
  return kHexStringOk;
}
