/*
 * Checks both address helpers against known loopback values, including the length returned and the
 * message printed on failure.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "dravex/dravex.h"

TEST(Address, DottedAndResolved) {
  char text[16];
  uint32_t lo = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(packedaddr_to_dottedip(text, sizeof text, lo), 9);
  EXPECT_STREQ(text, "127.0.0.1");
  // The longest address: 15 characters and the terminator fill the buffer exactly.
  packedaddr_to_dottedip(text, sizeof text, htonl(0xFFFFFFFFu));
  EXPECT_STREQ(text, "255.255.255.255");

  uint32_t a = 0;
  ASSERT_EQ(hostname_to_packedaddr(&a, "localhost"), 0);
  EXPECT_EQ(a, lo);
  ASSERT_EQ(hostname_to_packedaddr(&a, "127.0.0.1"), 0);
  EXPECT_EQ(a, lo);
  // The failure message goes to stdout through printf, so it is captured there.
  testing::internal::CaptureStdout();
  EXPECT_EQ(hostname_to_packedaddr(&a, ""), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("getaddrinfo() failed: "),
            std::string::npos);
}
