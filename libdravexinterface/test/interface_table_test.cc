/*
 * Exercises the live interface table through its public functions: lookups both ways, growth,
 * replacement and concurrent init. The table is global, so the fixture builds it before each test
 * and destroys it afterwards, which keeps added rows from leaking into the next test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dravex/dravex.h"

namespace {

struct InterfaceTable : ::testing::Test {
  void SetUp() override { ASSERT_EQ(itable_init(), 0); }
  void TearDown() override { itable_destroy(); }
};

TEST_F(InterfaceTable, NamesAndCodes) {
  // Codes 0 to 65, without the {0, NULL} end row.
  EXPECT_EQ(itable_len, 66);
  struct {
    uint16_t code;
    const char* name;
  } names[] = {{62, "ranger"}, {1, "dravex"}, {6, "laser"}, {65, "stereo"},
               {11, "unknown"}, {0, "unknown"}, {66, "unknown"}};
  for (auto& c : names) EXPECT_STREQ(interf_to_str(c.code), c.name) << c.code;

  EXPECT_EQ(str_to_interf("laser"), 6);
  EXPECT_EQ(str_to_interf("LASER"), -1);
  // Placeholders are found by name and give their stored code, though interf_to_str hides them.
  EXPECT_EQ(str_to_interf("nointerf11"), 65535);
  EXPECT_EQ(str_to_interf("nointerf0"), 65535);

  dravex_interface_record_t r;
  ASSERT_EQ(lookup_interface_code(51, &r), 0);
  EXPECT_STREQ(r.name, "opaque");
  EXPECT_EQ(lookup_interface_code(999, &r), -1);
  EXPECT_STREQ(lookup_interface_name(0, 42), "map");
  // Row 42 lies before the start, so the search misses it.
  EXPECT_EQ(lookup_interface_name(43, 42), nullptr);
  EXPECT_EQ(lookup_interface_name(67, 42), nullptr);
}

TEST_F(InterfaceTable, MessageTypeNames) {
  const char* names[] = {"data", "command", "request", "resp_ack", "sync",
                         "resp_nack"};
  for (int t = 1; t <= 6; t++) {
    EXPECT_STREQ(msgtype_to_str((uint8_t)t), names[t - 1]);
    EXPECT_EQ(str_to_msgtype(names[t - 1]), t);
  }
  EXPECT_STREQ(msgtype_to_str(0), "unknown");
  EXPECT_STREQ(msgtype_to_str(7), "unknown");
  EXPECT_EQ(str_to_msgtype(""), -1);
  EXPECT_EQ(str_to_msgtype("Data"), -1);
}

TEST_F(InterfaceTable, AddGrowsAndReplaces) {
  ASSERT_EQ(itable_add("eginterf", 128, 0), 0);
  // Growth stops at the added code: 128 + 1 rows.
  EXPECT_EQ(itable_len, 129);
  EXPECT_STREQ(interf_to_str(128), "eginterf");
  EXPECT_STREQ(interf_to_str(100), "unknown");
  EXPECT_STREQ(itable[100].name, "nointerf100");
  EXPECT_EQ(itable[66].interf, 0xFFFF);
  EXPECT_EQ(str_to_interf("eginterf"), 128);

  // Code 11 is a placeholder row, yet it exists, so adding without replace is refused.
  EXPECT_EQ(itable_add("x", 11, 0), -1);
  EXPECT_STREQ(interf_to_str(11), "unknown");
  ASSERT_EQ(itable_add("x", 11, 1), 0);
  EXPECT_STREQ(interf_to_str(11), "x");
  EXPECT_EQ(str_to_interf("x"), 11);

  // A second init keeps what was added.
  EXPECT_EQ(itable_init(), 0);
  EXPECT_STREQ(interf_to_str(128), "eginterf");
}

// Threads that start at once (a client library's connections, a server's
// configuration) build the table once between them.
TEST_F(InterfaceTable, ConcurrentInitBuildsOnce) {
  // SetUp has already used up the pthread_once, so the threads meet an empty table and the mutex
  // alone must let one of them rebuild it.
  itable_destroy();
  std::vector<std::thread> threads;
  // Sized beforehand: each thread writes its own element and the vector never reallocates under
  // them.
  std::vector<int> results(8, -1);
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&results, i] { results[(size_t)i] = itable_init(); });
  for (std::thread& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 0);
  EXPECT_STREQ(interf_to_str(6), "laser");
  EXPECT_EQ(itable_len, 66);
}

}  // namespace
