// The bit-string and hex-string forms of configuration values.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "bitstring.h"

namespace {

// The last character is bit 0, so "101" is 4 + 0 + 1 = 5. Leading zeros add to the count but not
// to the value: "0011" gives bits 3 and count 4.
TEST(BitString, FirstCharacterIsTheHighestLine) {
  struct Case {
    std::string text;
    uint32_t bits, count;
  } cases[] = {
      {"1", 1, 1},
      {"10", 2, 2},
      {"101", 5, 3},
      {"0011", 3, 4},
      {"00000000000000000000000000000001", 1, 32},
      {std::string(32, '1'), 0xFFFFFFFFu, 32},
      {"1" + std::string(31, '0'), 0x80000000u, 32},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a parser that fails to write either value is caught.
    uint32_t bits = 99, count = 99;
    ASSERT_EQ(ParseBitString(c.text.c_str(), &bits, &count), kBitStringOk) << c.text;
    EXPECT_EQ(bits, c.bits) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
}

TEST(BitString, RefusedTextsLeaveTheValuesAlone) {
  struct Case {
    const char* text;
    BitStringResult result;
  } cases[] = {
      {"", kBitStringBadLength},
      {NULL, kBitStringBadLength},
      {"102", kBitStringBadChar},
      {"1 0", kBitStringBadChar},
      {"-1", kBitStringBadChar},
  };
  for (const Case& c : cases) {
    uint32_t bits = 7, count = 3;
    EXPECT_EQ(ParseBitString(c.text, &bits, &count), c.result) << (c.text ? c.text : "NULL");
    EXPECT_EQ(bits, 7u);
    EXPECT_EQ(count, 3u);
  }
  // One character more than the 32 bits hold. All are zeros, so the length alone is the reason for
  // refusal.
  std::string longer(33, '0');
  uint32_t bits, count;
  EXPECT_EQ(ParseBitString(longer.c_str(), &bits, &count), kBitStringBadLength);
}

// The first digit of a pair is the high one and either letter case is accepted: 0a is 10, FF is
// 255 and 10 is 16.
TEST(HexString, PairsBecomeBytesInOrder) {
  uint8_t* bytes = NULL;
  uint32_t count = 0;
  ASSERT_EQ(ParseHexString("0aFF10", &bytes, &count), kHexStringOk);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(bytes[1], 255);
  EXPECT_EQ(bytes[2], 16);
  // The array belongs to the caller, who releases it with free.
  free(bytes);

  // bytes still holds the freed pointer here, so the null check below proves that an empty text
  // overwrites it.
  ASSERT_EQ(ParseHexString("", &bytes, &count), kHexStringOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(bytes, nullptr);
}

// The bad-digit texts all have an even length, so they get past the length check. "+1" would pass
// a parser built on strtol, which accepts a sign.
TEST(HexString, RefusedTextsAllocateNothing) {
  struct Case {
    const char* text;
    HexStringResult result;
  } cases[] = {
      {"abc", kHexStringOddLength},
      {"0", kHexStringOddLength},
      {"0g", kHexStringBadDigit},
      {"g0", kHexStringBadDigit},
      {"0a 1", kHexStringBadDigit},
      {"+1", kHexStringBadDigit},
  };
  for (const Case& c : cases) {
    // A non-null marker that is not dereferenced; it shows that a refusal sets the pointer to
    // null.
    uint8_t* bytes = (uint8_t*)1;
    uint32_t count = 5;
    EXPECT_EQ(ParseHexString(c.text, &bytes, &count), c.result) << c.text;
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(count, 0u);
  }
}

}  // namespace
