/*
 * Checks how a driver table registers factories by name, finds them by name or index, and lists
 * the names sorted. The factories build nothing; the tests use them as distinct pointers that show
 * which registration a name holds. Each test fills its own table, so no entry carries over.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "dravex/drivertable.h"

namespace {

Driver* FactoryA(ConfigFile*, int) { return nullptr; }
Driver* FactoryB(ConfigFile*, int) { return nullptr; }

TEST(DriverTable, SecondRegistrationReplacesTheFactoryInPlace) {
  DriverTable t;
  t.AddDriver("velcmd", FactoryA);
  t.AddDriver("dummy", FactoryA);
  // The repeated name adds no entry: the size stays 2 and dummy keeps index 1, but its factory is
  // now FactoryB.
  t.AddDriver("dummy", FactoryB);
  EXPECT_EQ(t.Size(), 2);
  EXPECT_STREQ(t.GetDriverName(0), "velcmd");
  EXPECT_STREQ(t.GetDriverName(1), "dummy");
  EXPECT_EQ(t.GetDriverName(2), nullptr);
  EXPECT_EQ(t.GetDriverName(-1), nullptr);
  ASSERT_NE(t.GetDriverEntry("dummy"), nullptr);
  EXPECT_EQ(t.GetDriverEntry("dummy")->factory, FactoryB);
}

TEST(DriverTable, LookupIsExactAndCaseSensitive) {
  DriverTable t;
  t.AddDriver("AioToSonar", FactoryA);
  EXPECT_NE(t.GetDriverEntry("AioToSonar"), nullptr);
  EXPECT_EQ(t.GetDriverEntry("aiotosonar"), nullptr);
  EXPECT_EQ(t.GetDriverEntry("AioTo"), nullptr);
  EXPECT_EQ(t.GetDriverEntry(nullptr), nullptr);
}

TEST(DriverTable, LongNamesKeepTheirFirst63Characters) {
  DriverTable t;
  std::string long_name(80, 'x');
  t.AddDriver(long_name.c_str(), FactoryA);
  EXPECT_EQ(std::string(t.GetDriverName(0)), std::string(63, 'x'));
  EXPECT_NE(t.GetDriverEntry(std::string(63, 'x').c_str()), nullptr);
}

TEST(DriverTable, SortDriversInByteOrder) {
  DriverTable t;
  for (const char* n : {"velcmd", "AioToSonar", "camfilter"}) t.AddDriver(n, FactoryA);
  char** sorted = t.SortDrivers();
  std::vector<std::string> names(sorted, sorted + t.Size());
  // The names were copied into strings first, because the caller must release the returned array.
  free(sorted);
  EXPECT_EQ(names, (std::vector<std::string>{"AioToSonar", "camfilter", "velcmd"}));

  DriverTable empty;
  char** none = empty.SortDrivers();
  free(none);
}

}  // namespace
