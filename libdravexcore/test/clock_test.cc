/*
 * Checks that the wall clock gives the same time in both its forms, and that the log clock returns
 * just what was put into the replayed record's globals.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dravex/clock.h"

TEST(Clock, WallclockAgreesWithItself) {
  WallclockTime w;
  struct timeval tv;
  double d = 0;
  ASSERT_EQ(w.GetTime(&tv), 0);
  ASSERT_EQ(w.GetTimeDouble(&d), 0);
  // The two reads happen at different moments, so a gap below one second is accepted.
  EXPECT_LT(std::fabs(d - ((double)tv.tv_sec + tv.tv_usec / 1e6)), 1.0);
}

TEST(Clock, LogTimeReadsTheReplayedRecord) {
  ReadLogTime r;
  ReadLogTime_time = {1234, 500000};
  ReadLogTime_timeDouble = 1234.5;
  struct timeval tv;
  double d;
  ASSERT_EQ(r.GetTime(&tv), 0);
  ASSERT_EQ(r.GetTimeDouble(&d), 0);
  EXPECT_EQ(tv.tv_sec, 1234);
  EXPECT_EQ(tv.tv_usec, 500000);
  EXPECT_EQ(d, 1234.5);
}
