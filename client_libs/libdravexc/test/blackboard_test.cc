// The blackboard proxy: the entries its requests carry, what their replies
// and refusals give the caller, the entry helpers, and the entries pushed to
// the program's callback.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravex/dravexc_blackboard.h"
#include "proxy_rig.h"

// Puts the blackboard proxy through its requests, replies and pushed data, with a rig in the place
// of the server. The request tests set an answer or a refusal for a request subtype, make the
// call, and compare its result with what the server received or what the caller was given. The
// helper tests build and read entries without a connection. Pushed entries go from Serve through
// the proxy to its callback, which writes to the file-level list seen, so a test that uses the
// list has to clear it first.
extern "C" int dravexc_store_audio_c_header_check(void);

namespace {

using dravexc_test::Ack;
using dravexc_test::Rig;
using dravexc_test::Stderr;
using dravex_test::WireMsg;

TEST(StoreAudioProxies, HeadersAreValidC) { EXPECT_EQ(dravexc_store_audio_c_header_check(), 0); }

// An entry decoded from a received message, released at the end.
struct Entry {
  explicit Entry(const WireMsg& m) { ok = m.Decode(&e); }
  // The entry is a member, so its contents are cleaned up and the struct itself is not freed. It
  // starts zeroed, which gives the cleanup defined pointers even when Decode fails.
  ~Entry() { dravex_blackboard_entry_t_cleanup(&e); }
  dravex_blackboard_entry_t e{};
  bool ok = false;
};

// Owns a heap entry from a pack helper and frees the whole of it. Keep one Packed per entry: a
// copy would free the same pointer twice.
struct Packed {
  explicit Packed(dravex_blackboard_entry_t* p) : e(p) {}
  ~Packed() { dravex_blackboard_entry_t_free(e); }
  dravex_blackboard_entry_t* e;
};

TEST(BlackboardEntries, PackUnpackAndCheck) {
  Packed s(dravexc_pack_blackboard_entry_string("k", "g", "abc"));
  Packed i(dravexc_pack_blackboard_entry_int("k", "g", 7));
  Packed d(dravexc_pack_blackboard_entry_double("k", "g", -2.5));
  // Counts include the NUL: "abc" is 3 + 1 = 4 bytes, and the key "k" is 2.
  EXPECT_EQ(s.e->data_count, 4u);
  EXPECT_EQ(s.e->type, 2);
  EXPECT_EQ(s.e->subtype, 1);
  EXPECT_EQ(s.e->key_count, 2u);
  EXPECT_STREQ(s.e->group, "g");
  EXPECT_GT(s.e->timestamp_sec, 1000000000u);
  char* text = dravexc_unpack_blackboard_entry_string(s.e);
  // Comparing 4 bytes covers the terminator too. The text is a copy that the caller releases with
  // free.
  EXPECT_EQ(std::string(text, 4), std::string("abc", 4));
  free(text);
  EXPECT_EQ(i.e->data_count, 4u);
  EXPECT_EQ(i.e->type, 1);
  EXPECT_EQ(i.e->subtype, 2);
  EXPECT_EQ(dravexc_unpack_blackboard_entry_int(i.e), 7);
  EXPECT_EQ(d.e->data_count, 8u);
  EXPECT_EQ(d.e->subtype, 3);
  EXPECT_EQ(dravexc_unpack_blackboard_entry_double(d.e), -2.5);

  // The checks return 0 for a match and -1 otherwise, so their result must not be used as a truth
  // value. A null entry matches no kind.
  struct {
    const dravex_blackboard_entry_t* e;
    int is_string, is_int, is_double;
  } cases[] = {{s.e, 0, -1, -1}, {i.e, -1, 0, -1}, {d.e, -1, -1, 0}, {nullptr, -1, -1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(dravexc_check_blackboard_entry_is_string(c.e), c.is_string);
    EXPECT_EQ(dravexc_check_blackboard_entry_is_int(c.e), c.is_int);
    EXPECT_EQ(dravexc_check_blackboard_entry_is_double(c.e), c.is_double);
  }
}

TEST(BlackboardEntries, UnpackNeverReadsPastTheData) {
  // A text without its NUL gets one; short numbers fill only their bytes.
  uint8_t raw[3] = {'x', 'y', 'z'};
  // This entry borrows its data from the stack, so it is not passed to the cleanup or free
  // functions.
  dravex_blackboard_entry_t e{};
  e.type = 2;
  e.subtype = 1;
  e.data_count = 3;
  e.data = raw;
  char* text = dravexc_unpack_blackboard_entry_string(&e);
  EXPECT_STREQ(text, "xyz");
  free(text);
  // The four bytes differ, so taking the wrong ones shows. Building the expected value with memcpy
  // keeps the test independent of byte order: with the low byte first, the two bytes 04 03 give
  // 0x0304 = 772.
  int one = 0x01020304;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&one);
  e.type = 1;
  e.subtype = 2;
  e.data = bytes;
  e.data_count = 2;
  int want = 0;
  memcpy(&want, bytes, 2);
  EXPECT_EQ(dravexc_unpack_blackboard_entry_int(&e), want);
  // With no bytes to copy, a null data pointer must not be read and the number stays zero.
  e.data_count = 0;
  e.data = nullptr;
  EXPECT_EQ(dravexc_unpack_blackboard_entry_int(&e), 0);
  e.subtype = 3;
  EXPECT_EQ(dravexc_unpack_blackboard_entry_double(&e), 0.0);
}

TEST(BlackboardProxy, RequestsCarryKeyAndGroupWithTheirNuls) {
  Rig rig(DRAVEX_BLACKBOARD_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_blackboard_t* p = dravexc_blackboard_create(rig.c(), 0);
  // Plain acknowledgements without a body are enough here, because none of the calls below hands
  // an entry back.
  for (uint8_t s = 1; s <= 6; s++) rig.Answer(s, [](const WireMsg& m) { return Ack(m); });

  ASSERT_EQ(dravexc_blackboard_set_int(p, "a", "b", 7), 0);
  {
    auto sets = rig.fs().Requests(DRAVEX_BLACKBOARD_CODE, DRAVEX_BLACKBOARD_REQ_SET_ENTRY);
    ASSERT_EQ(sets.size(), 1u);
    Entry e(sets[0].msg);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.e.key_count, 2u);
    EXPECT_EQ(e.e.group_count, 2u);
    EXPECT_EQ(e.e.type, 1);
    EXPECT_EQ(e.e.subtype, 2);
    EXPECT_EQ(e.e.data_count, 4u);
  }
  ASSERT_EQ(dravexc_blackboard_subscribe_to_group(p, "b"), 0);
  ASSERT_EQ(dravexc_blackboard_unsubscribe_from_group(p, "bb"), 0);
  ASSERT_EQ(dravexc_blackboard_unsubscribe_from_key(p, "key", "bb"), 0);
  // Group requests still carry a key, the empty text, whose count is 0 + 1 = 1 for its NUL. The
  // group "bb" counts 3.
  struct {
    uint8_t subtype;
    const char* key;
    const char* group;
  } cases[] = {{DRAVEX_BLACKBOARD_REQ_SUBSCRIBE_TO_GROUP, "", "b"},
               {DRAVEX_BLACKBOARD_REQ_UNSUBSCRIBE_FROM_GROUP, "", "bb"},
               {DRAVEX_BLACKBOARD_REQ_UNSUBSCRIBE_FROM_KEY, "key", "bb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.subtype));
    auto reqs = rig.fs().Requests(DRAVEX_BLACKBOARD_CODE, c.subtype);
    ASSERT_EQ(reqs.size(), 1u);
    Entry e(reqs[0].msg);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.e.key_count, strlen(c.key) + 1);
    EXPECT_STREQ(e.e.key, c.key);
    EXPECT_EQ(e.e.group_count, strlen(c.group) + 1);
    EXPECT_STREQ(e.e.group, c.group);
    // Subscription requests use the same entry struct as a set, but fill in just the names: no
    // type and no data.
    EXPECT_EQ(e.e.type, 0);
    EXPECT_EQ(e.e.data_count, 0u);
  }
  dravexc_blackboard_destroy(p);
}

TEST(BlackboardProxy, RepliesGoToTheCallerAndFailuresSaySo) {
  Rig rig(DRAVEX_BLACKBOARD_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_blackboard_t* p = dravexc_blackboard_create(rig.c(), 0);
  // The answers below refer to this entry and build their reply from it at each request.
  Packed current(dravexc_pack_blackboard_entry_double("speed", "robot", 0.5));
  for (uint8_t s : {DRAVEX_BLACKBOARD_REQ_SUBSCRIBE_TO_KEY, DRAVEX_BLACKBOARD_REQ_GET_ENTRY})
    rig.Answer(s, [&](const WireMsg& m) { return Ack(m, current.e); });
  dravex_blackboard_entry_t* got = nullptr;
  ASSERT_EQ(dravexc_blackboard_subscribe_to_key(p, "speed", "robot", &got), 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(dravexc_unpack_blackboard_entry_double(got), 0.5);
  dravex_blackboard_entry_t_free(got);
  // Reset so that the next non-null check shows that get_entry itself stored a pointer, and not
  // the one just freed.
  got = nullptr;
  ASSERT_EQ(dravexc_blackboard_get_entry(p, "speed", "robot", &got), 0);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->key, "speed");
  dravex_blackboard_entry_t_free(got);

  // Each text is expected word for word in two places: on standard error behind the library's
  // prefix, and bare from dravexc_error_str.
  struct {
    const char* what;
    std::function<int()> call;
    uint8_t subtype;
    const char* text;
  } failures[] = {
      {"subscribe key",
       [&] { return dravexc_blackboard_subscribe_to_key(p, "k", "g", &got); },
       DRAVEX_BLACKBOARD_REQ_SUBSCRIBE_TO_KEY, "failed to subscribe to blackboard key"},
      {"get", [&] { return dravexc_blackboard_get_entry(p, "k", "g", &got); },
       DRAVEX_BLACKBOARD_REQ_GET_ENTRY, "failed to get to blackboard entry"},
      {"unsubscribe key", [&] { return dravexc_blackboard_unsubscribe_from_key(p, "k", "g"); },
       DRAVEX_BLACKBOARD_REQ_UNSUBSCRIBE_FROM_KEY, "failed to unsubscribe to blackboard key"},
      {"subscribe group", [&] { return dravexc_blackboard_subscribe_to_group(p, "g"); },
       DRAVEX_BLACKBOARD_REQ_SUBSCRIBE_TO_GROUP, "failed to subscribe to blackboard group"},
      {"unsubscribe group", [&] { return dravexc_blackboard_unsubscribe_from_group(p, "g"); },
       DRAVEX_BLACKBOARD_REQ_UNSUBSCRIBE_FROM_GROUP,
       "failed to unsubscribe to blackboard group"},
      {"set", [&] { return dravexc_blackboard_set_string(p, "k", "g", "v"); },
       DRAVEX_BLACKBOARD_REQ_SET_ENTRY, "failed to set blackboard key"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    // This replaces the answer set earlier for the same subtype, so the two calls that succeeded
    // above now fail.
    rig.Refuse(f.subtype);
    // A marker that is not dereferenced. It tells an output pointer left alone from one that was
    // set to null, which a null start value could not do.
    got = reinterpret_cast<dravex_blackboard_entry_t*>(0x1);
    int result = 0;
    std::string err = Stderr([&] { result = f.call(); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(got, reinterpret_cast<dravex_blackboard_entry_t*>(0x1));
    EXPECT_NE(err.find(std::string("dravexc error   : ") + f.text + "\n"), std::string::npos)
        << err;
    EXPECT_STREQ(dravexc_error_str(), f.text);
  }
  dravexc_blackboard_destroy(p);
}

// What the callback saw.
std::vector<std::string> seen;
// Reads the value as an int, so tests using it push int entries. The key is copied into the list,
// which keeps no pointer into the entry after the callback returns.
void Seen(dravexc_blackboard_t*, dravex_blackboard_entry_t e) {
  seen.push_back(std::string(e.key) + "=" + std::to_string(dravexc_unpack_blackboard_entry_int(&e)));
}

TEST(BlackboardProxy, PushedEntriesReachTheCallbackOncePerMessage) {
  // The list outlives a single test run, so entries of an earlier run would break the exact
  // comparison below.
  seen.clear();
  Rig rig(DRAVEX_BLACKBOARD_CODE);
  ASSERT_TRUE(rig.connected());
  dravexc_blackboard_t* p = dravexc_blackboard_create(rig.c(), 0);
  ASSERT_EQ(dravexc_blackboard_subscribe(p, DRAVEX_OPEN_MODE), 0);
  Packed one(dravexc_pack_blackboard_entry_int("x", "g", 1));
  Packed two(dravexc_pack_blackboard_entry_int("y", "g", 2));
  // Without a callback: dropped, silently.
  std::string err = Stderr([&] {
    // A failed ASSERT inside the lambda leaves the lambda and not the test, so the checks after it
    // still run.
    ASSERT_TRUE(rig.Serve({rig.Data(DRAVEX_BLACKBOARD_DATA_UPDATE, one.e)}));
  });
  EXPECT_EQ(err, "");
  EXPECT_TRUE(seen.empty());
  p->entry_callback = Seen;
  // A message without body is ignored; the others are handed on in order.
  ASSERT_TRUE(rig.Serve({rig.Data(DRAVEX_BLACKBOARD_DATA_UPDATE, one.e),
                         rig.Data(DRAVEX_BLACKBOARD_DATA_UPDATE, nullptr),
                         rig.Data(DRAVEX_BLACKBOARD_DATA_UPDATE, two.e)}));
  // Three messages give two calls. The entry served before the callback was set is not delivered
  // later, or "x=1" would appear twice.
  EXPECT_EQ(seen, (std::vector<std::string>{"x=1", "y=2"}));
  dravexc_blackboard_destroy(p);
}

}  // namespace
