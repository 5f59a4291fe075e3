// The example interface's codec, its entry into the tables, and the
// client proxy's data handler.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dravex/eginterf.h"
#include "dravex/eginterf_client.h"
#include "dravex/xdr.h"

namespace {

// Big-endian words as they stand on the wire.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((uint8_t)(w >> shift));
  return out;
}

TEST(EgInterfCodec, DataOfThreeDoublesRoundTrips) {
  double values[3] = {0.5, -2.25, 9.75};
  dravex_eginterf_data_t in = {3, values};
  uint8_t buf[64];
  ASSERT_EQ(dravex_eginterf_data_pack(buf, sizeof buf, &in, DRAVEXXDR_ENCODE), 32);
  // The count, the array's own count, then the doubles.
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), Words({3, 3}));

  dravex_eginterf_data_t out;
  memset(&out, 0xAB, sizeof out);
  ASSERT_EQ(dravex_eginterf_data_pack(buf, 32, &out, DRAVEXXDR_DECODE),
            (int)sizeof(dravex_eginterf_data_t));
  ASSERT_EQ(out.stuff_count, 3u);
  ASSERT_NE(out.stuff, nullptr);
  ASSERT_NE(out.stuff, values);
  for (int i = 0; i < 3; i++) EXPECT_EQ(out.stuff[i], values[i]);
  dravex_eginterf_data_t_cleanup(&out);
}

TEST(EgInterfCodec, EmptyDataKeepsNoArray) {
  dravex_eginterf_data_t in = {0, nullptr};
  uint8_t buf[16];
  ASSERT_EQ(dravex_eginterf_data_pack(buf, sizeof buf, &in, DRAVEXXDR_ENCODE), 8);
  dravex_eginterf_data_t out = {7, (double*)&in};
  ASSERT_EQ(dravex_eginterf_data_pack(buf, 8, &out, DRAVEXXDR_DECODE),
            (int)sizeof(dravex_eginterf_data_t));
  EXPECT_EQ(out.stuff_count, 0u);
  EXPECT_EQ(out.stuff, nullptr);
}

TEST(EgInterfCodec, ZeroLengthBufferTouchesNothing) {
  dravex_eginterf_data_t data = {0, nullptr};
  dravex_eginterf_cmd_t cmd = {1};
  dravex_eginterf_req_t req = {1};
  for (int op : {DRAVEXXDR_ENCODE, DRAVEXXDR_DECODE}) {
    EXPECT_EQ(dravex_eginterf_data_pack(nullptr, 0, &data, op), 0);
    EXPECT_EQ(dravex_eginterf_cmd_pack(nullptr, 0, &cmd, op), 0);
    EXPECT_EQ(dravex_eginterf_req_pack(nullptr, 0, &req, op), 0);
  }
}

// Bodies the decoder must refuse, without allocating what they claim and
// without leaving anything allocated.
TEST(EgInterfCodec, RefusesBadDataBodies) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
  };
  std::vector<uint8_t> two_doubles = Words({2, 2, 0x3FF00000, 0, 0x40000000, 0});
  std::vector<Case> cases = {
      {"a huge count in a 12-byte body", Words({0x10000000, 0x10000000, 0})},
      {"a count beyond the bytes left", Words({3, 3, 0x3FF00000, 0, 0x40000000, 0})},
      {"an array count below the count", Words({2, 1, 0x3FF00000, 0, 0x40000000, 0})},
      {"an array count above the count", Words({1, 2, 0x3FF00000, 0, 0x40000000, 0})},
      {"no array count", Words({0})},
      {"half a count", {0, 0}},
  };
  for (Case& c : cases) {
    dravex_eginterf_data_t out = {0, nullptr};
    EXPECT_EQ(dravex_eginterf_data_pack(c.body.data(), c.body.size(), &out, DRAVEXXDR_DECODE), -1)
        << c.what;
    EXPECT_EQ(out.stuff, nullptr) << c.what;
  }
  dravex_eginterf_data_t ok = {0, nullptr};
  ASSERT_EQ(dravex_eginterf_data_pack(two_doubles.data(), two_doubles.size(), &ok,
                                      DRAVEXXDR_DECODE),
            (int)sizeof ok);
  EXPECT_EQ(ok.stuff[1], 2.0);
  dravex_eginterf_data_t_cleanup(&ok);
}

TEST(EgInterfCodec, EncodingRefusesACountWithoutArrayAndAShortBuffer) {
  dravex_eginterf_data_t missing = {2, nullptr};
  uint8_t buf[64];
  EXPECT_EQ(dravex_eginterf_data_pack(buf, sizeof buf, &missing, DRAVEXXDR_ENCODE), -1);
  double v[3] = {1, 2, 3};
  dravex_eginterf_data_t three = {3, v};
  EXPECT_EQ(dravex_eginterf_data_pack(buf, 31, &three, DRAVEXXDR_ENCODE), -1);
}

TEST(EgInterfCodec, CommandKeepsItsSign) {
  dravex_eginterf_cmd_t cmd = {-1};
  uint8_t buf[4];
  ASSERT_EQ(dravex_eginterf_cmd_pack(buf, sizeof buf, &cmd, DRAVEXXDR_ENCODE), 4);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), Words({0xFFFFFFFFu}));
  dravex_eginterf_cmd_t back = {0};
  ASSERT_EQ(dravex_eginterf_cmd_pack(buf, 4, &back, DRAVEXXDR_DECODE), 1);
  EXPECT_EQ(back.command, -1);

  dravex_eginterf_req_t req = {2147483647};
  ASSERT_EQ(dravex_eginterf_req_pack(buf, sizeof buf, &req, DRAVEXXDR_ENCODE), 4);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), Words({0x7FFFFFFF}));
  dravex_eginterf_req_t rback = {0};
  ASSERT_EQ(dravex_eginterf_req_pack(buf, 4, &rback, DRAVEXXDR_DECODE), 4);
  EXPECT_EQ(rback.value, 2147483647);
  EXPECT_EQ(dravex_eginterf_req_pack(buf, 3, &rback, DRAVEXXDR_DECODE), -1);
}

TEST(EgInterfCodec, CopyCloneAndSizes) {
  double v[2] = {4, 5};
  dravex_eginterf_data_t src = {2, v};
  EXPECT_EQ(dravex_eginterf_data_t_sizeof(&src), 20u);
  dravex_eginterf_data_t* c = dravex_eginterf_data_t_clone(&src);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->stuff, v);
  EXPECT_EQ(c->stuff[1], 5.0);
  dravex_eginterf_data_t_free(c);

  dravex_eginterf_data_t dest;
  EXPECT_EQ(dravex_eginterf_data_t_copy(&dest, nullptr), 0u);
  dravex_eginterf_data_t empty = {0, nullptr};
  EXPECT_EQ(dravex_eginterf_data_t_copy(&dest, &empty), 4u);
  EXPECT_EQ(dest.stuff, nullptr);

  dravex_eginterf_cmd_t cmd = {-5}, cmd2;
  EXPECT_EQ(dravex_eginterf_cmd_t_copy(&cmd2, &cmd), 1u);
  EXPECT_EQ(cmd2.command, -5);
  dravex_eginterf_req_t req = {9}, req2;
  EXPECT_EQ(dravex_eginterf_req_t_copy(&req2, &req), 4u);
  EXPECT_EQ(dravex_eginterf_cmd_t_sizeof(&cmd), 1u);
  EXPECT_EQ(dravex_eginterf_req_t_sizeof(&req), 4u);
}

TEST(EgInterfTables, RegistrationKeepsTheStartUpNamesAndRepeatsHarmlessly) {
  dravexc_client_t* client = dravexc_client_create(nullptr, "127.0.0.1", 1);
  ASSERT_NE(client, nullptr);
  eginterf_t* proxy = eginterf_create(client, 0);
  ASSERT_NE(proxy, nullptr);
  EXPECT_STREQ(interf_to_str(128), "eginterf");
  EXPECT_EQ(str_to_interf("eginterf"), 128);
  EXPECT_STREQ(interf_to_str(62), "ranger");
  EXPECT_STREQ(interf_to_str(100), "unknown");
  EXPECT_EQ(eginterf_register_interface(), 0);
  EXPECT_EQ(eginterf_register_interface(), 0);
  EXPECT_STREQ(interf_to_str(128), "eginterf");
  // One row per kind; the acknowledgement goes by the request's.
  for (uint8_t type : {DRAVEX_MSGTYPE_DATA, DRAVEX_MSGTYPE_CMD, DRAVEX_MSGTYPE_REQ,
                       DRAVEX_MSGTYPE_RESP_ACK}) {
    const dravex_xdr_function_t* row = dravexxdr_get_ftrow(128, type, 1);
    ASSERT_NE(row, nullptr) << (int)type;
    EXPECT_EQ(row->interf, 128) << (int)type;
  }
  EXPECT_EQ(dravexxdr_get_ftrow(128, DRAVEX_MSGTYPE_RESP_ACK, 1)->struct_size,
            sizeof(dravex_eginterf_req_t));
  eginterf_destroy(proxy);
  dravexc_client_destroy(client);
}

class EgInterfProxy : public testing::Test {
 protected:
  void SetUp() override {
    client_ = dravexc_client_create(nullptr, "127.0.0.1", 1);
    ASSERT_NE(client_, nullptr);
    proxy_ = eginterf_create(client_, 0);
    ASSERT_NE(proxy_, nullptr);
  }
  void TearDown() override {
    eginterf_destroy(proxy_);
    dravexc_client_destroy(client_);
  }
  dravex_msghdr_t Header(uint8_t type, uint8_t subtype) {
    dravex_msghdr_t h;
    memset(&h, 0, sizeof h);
    h.addr.interf = DRAVEX_EGINTERF_CODE;
    h.type = type;
    h.subtype = subtype;
    h.size = type == DRAVEX_MSGTYPE_DATA ? sizeof(dravex_eginterf_data_t) : 4;
    return h;
  }
  dravexc_client_t* client_ = nullptr;
  eginterf_t* proxy_ = nullptr;
};

TEST_F(EgInterfProxy, KeepsACopyOfTheLastData) {
  EXPECT_EQ(proxy_->stuff_count, 0u);
  EXPECT_EQ(proxy_->stuff, nullptr);
  EXPECT_EQ(proxy_->value, 0);
  double v[3] = {1, 2, 3};
  dravex_eginterf_data_t d = {3, v};
  dravex_msghdr_t h = Header(DRAVEX_MSGTYPE_DATA, 1);
  eginterf_putmsg(proxy_, &h, &d);
  ASSERT_EQ(proxy_->stuff_count, 3u);
  ASSERT_NE(proxy_->stuff, v);
  EXPECT_EQ(proxy_->stuff[2], 3.0);

  dravex_eginterf_data_t none = {0, nullptr};
  eginterf_putmsg(proxy_, &h, &none);
  EXPECT_EQ(proxy_->stuff_count, 0u);
  EXPECT_EQ(proxy_->stuff, nullptr);

  // A data message without body changes nothing.
  eginterf_putmsg(proxy_, &h, &d);
  dravex_msghdr_t empty = Header(DRAVEX_MSGTYPE_DATA, 1);
  empty.size = 0;
  eginterf_putmsg(proxy_, &empty, nullptr);
  EXPECT_EQ(proxy_->stuff_count, 3u);
}

TEST_F(EgInterfProxy, SkipsOtherMessagesWithALine) {
  struct Case {
    uint8_t type, subtype;
    const char* line;
  };
  for (const Case& c : {Case{DRAVEX_MSGTYPE_CMD, 1, "command/1"},
                        Case{DRAVEX_MSGTYPE_REQ, 1, "request/1"},
                        Case{DRAVEX_MSGTYPE_DATA, 2, "data/2"}}) {
    dravex_eginterf_req_t body = {1};
    dravex_msghdr_t h = Header(c.type, c.subtype);
    testing::internal::CaptureStdout();
    eginterf_putmsg(proxy_, &h, &body);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("skipping eginterf message with unknown type/subtype: ") + c.line + "\n");
  }
  EXPECT_EQ(proxy_->stuff_count, 0u);
}

}  // namespace
