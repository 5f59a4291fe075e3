// Reading and writing framed messages over TCP and UDP.
#include <arpa/inet.h>
#include <sys/time.h>

#include <cstring>

#include "client_test_util.h"

namespace dravexc_test {
namespace {

using dravex_test::Msg;

// Drives dravexc_client_readpacket and dravexc_client_writepacket against a FakeServer. The read
// tests queue framed ranger messages on the server and take them off one at a time with
// ExpectRanges, which finds the decoded record in the client's data buffer. The write tests send
// through the client, then poll what the server recorded, since a write can return before its
// message arrives. WallClock gives seconds with a microsecond fraction, to bracket the time
// stamped on a written message.
double WallClock() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1e6;
}

// Gives 0.5, 1.5, 2.5 and so on: all different, so a lost or swapped piece shows, and exact in a
// double, so vectors can be compared with ==.
std::vector<double> Count(size_t n) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (double)i + 0.5;
  return v;
}

// Reads one message and expects ranger:0 ranges.
void ExpectRanges(dravexc_client_t* c, const std::vector<double>& want) {
  dravex_msghdr_t h;
  ASSERT_EQ(dravexc_client_readpacket(c, &h, c->data), 0) << dravexc_error_str();
  EXPECT_EQ(h.type, DRAVEX_MSGTYPE_DATA);
  EXPECT_EQ(h.addr.interf, DRAVEX_RANGER_CODE);
  // The size in the header is now that of the decoded struct in memory, not the 8 + 8 * n bytes
  // the body had on the wire.
  ASSERT_EQ(h.size, sizeof(dravex_ranger_data_range_t));
  auto* r = reinterpret_cast<dravex_ranger_data_range_t*>(c->data);
  EXPECT_EQ(std::vector<double>(r->ranges, r->ranges + r->ranges_count), want);
  // Must follow the comparison, which still reads r->ranges.
  dravex_ranger_data_range_t_cleanup(r);
}

// The client parses its UDP datagrams as one stream, as the server does.
TEST(ReadPacket, ParsesDatagramsAsAStream) {
  // 40 + 8 + 8 * 8744 = 70000 bytes: datagrams of 65507 and 4493 bytes.
  std::vector<double> big = Count(8744);
  // Guards the first case: at 65507 bytes or fewer the message would fit one datagram and nothing
  // would be split.
  ASSERT_EQ(Ranges(0, big).Bytes().size(), 70000u);
  // With merge the messages are joined before they are cut at datagram_limit. In the last case
  // they take 56 and 96 bytes, so the 152 bytes leave as 60, 60 and 32, and the first datagram
  // ends 4 bytes into the second message.
  struct Case {
    const char* name;
    size_t datagram_limit;
    bool merge;
    std::vector<std::vector<double>> msgs;
  } cases[] = {
      {"one message in two datagrams", 65507, false, {big}},
      {"two messages in one datagram", 65507, true, {{1, 2}, {3}}},
      {"one message in three datagrams", 100, false, {Count(25)}},
      {"a whole and a part, then the rest", 60, true, {{1}, Count(6)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeServer::Options o;
    o.transport = FakeServer::kUdp;
    o.datagram_limit = k.datagram_limit;
    FakeServer fs(o);
    Client c(fs.port(), FakeServer::kUdp);
    ASSERT_EQ(dravexc_client_connect(c.get()), 0);
    std::vector<WireMsg> msgs;
    for (const auto& m : k.msgs) msgs.push_back(Ranges(0, m));
    fs.Send(msgs, k.merge);
    for (const auto& m : k.msgs) ExpectRanges(c.get(), m);
    // Nothing may stay buffered once the last message is read.
    EXPECT_EQ(c->read_xdrdata_len, 0);
  }
}

// A message that cannot be decoded is removed whole; the next one is read.
TEST(ReadPacket, SkipsABadMessageAndReadsTheNext) {
  WireMsg undecodable = Msg(DRAVEX_RANGER_CODE, 0, DRAVEX_MSGTYPE_DATA,
                            DRAVEX_RANGER_DATA_RANGE);
  // Each 32-bit word is 3 * 256 + 232 = 1000, which calls for 8000 bytes of doubles after these
  // eight.
  undecodable.body = {0, 0, 3, 232, 0, 0, 3, 232};  // 1000 ranges, no bytes
  WireMsg unsupported = Msg(DRAVEX_RANGER_CODE, 0, DRAVEX_MSGTYPE_DATA, 99);
  // The body is not empty, so skipping the header alone would leave 8 bytes in front of the next
  // message.
  unsupported.body.assign(8, 0);
  struct Case {
    WireMsg bad;
    const char* error;
  } cases[] = {
      {undecodable, "decoding failed on message from ranger:0 with type data:1"},
      {unsupported,
       "skipping message from ranger:0 with unsupported type data:99"},
  };
  for (FakeServer::Transport t : {FakeServer::kTcp, FakeServer::kUdp}) {
    FakeServer fs(t);
    Client c(fs.port(), t);
    ASSERT_EQ(dravexc_client_connect(c.get()), 0);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.error);
      // Both messages go out joined, so the good one is found only if exactly the bad one was
      // removed. The connection serves both cases in turn.
      fs.Send({k.bad, Ranges(0, {4, 5})}, true);
      dravex_msghdr_t h;
      EXPECT_EQ(dravexc_client_readpacket(c.get(), &h, c->data), -1);
      EXPECT_STREQ(dravexc_error_str(), k.error);
      ExpectRanges(c.get(), {4, 5});
    }
  }
}

// A body announced larger than the buffer is read and dropped, leaving the
// stream framed; if it never comes, the connection is given up.
TEST(ReadPacket, DiscardsABodyLargerThanTheBuffer) {
  FakeServer fs(FakeServer::kTcp);
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  // One byte more than fits in the buffer beside the 40-byte header.
  const uint32_t kTooLarge = DRAVEXC_XDR_BUFFER_SIZE - 40 + 1;
  WireMsg huge = Msg(DRAVEX_RANGER_CODE, 0, DRAVEX_MSGTYPE_DATA,
                     DRAVEX_RANGER_DATA_RANGE);
  huge.body.assign(kTooLarge, 0x5a);
  std::vector<uint8_t> bytes = huge.Bytes();
  std::vector<uint8_t> next = Ranges(0, {7}).Bytes();
  // The small message follows the dropped body directly, so reading 7 afterwards shows that
  // exactly kTooLarge bytes were discarded.
  bytes.insert(bytes.end(), next.begin(), next.end());
  fs.SendRaw(std::move(bytes));

  dravex_msghdr_t h;
  std::string err = Stderr(
      [&] { EXPECT_EQ(dravexc_client_readpacket(c.get(), &h, c->data), -1); });
  EXPECT_NE(err.find("dravexc warning   : warning : packet is too large, " +
                     std::to_string(kTooLarge) + " bytes\n"),
            std::string::npos)
      << err;
  ExpectRanges(c.get(), {7});

  // Keeps the wait for the missing body short.
  dravexc_client_set_request_timeout(c.get(), 1);
  WireMsg announced = huge;
  announced.body.clear();
  std::vector<uint8_t> header = announced.Bytes();
  uint32_t size_be = htonl(0x02800000);  // 40 MiB, never sent
  // The size is the last field of the 40-byte header, bytes 36 to 39, in network order.
  memcpy(header.data() + 36, &size_be, 4);
  fs.SendRaw(header);
  EXPECT_EQ(dravexc_client_readpacket(c.get(), &h, c->data), -1);
  // Without the rest of the body the start of the next message cannot be found, so the socket is
  // closed rather than kept.
  EXPECT_EQ(c->sock, -1);
  EXPECT_TRUE(FakeServer::WaitFor([&] { return fs.closed_by_peer() == 1; }));
}

TEST(WritePacket, EncodesAndStampsTheTimeOfWriting) {
  for (FakeServer::Transport t : {FakeServer::kTcp, FakeServer::kUdp}) {
    SCOPED_TRACE(t == FakeServer::kTcp ? "tcp" : "udp");
    FakeServer fs(t);
    Client c(fs.port(), t);
    ASSERT_EQ(dravexc_client_connect(c.get()), 0);
    dravex_ranger_config_t cfg{-1.5, 1.5, 0.01, 0.1, 30, 0.001, 10};
    // The timestamp starts at zero, so the time the server sees must have been set by the write.
    dravex_msghdr_t h{};
    h.addr.interf = DRAVEX_RANGER_CODE;
    h.addr.index = 3;
    h.type = DRAVEX_MSGTYPE_REQ;
    h.subtype = DRAVEX_RANGER_REQ_SET_CONFIG;
    double before = WallClock();
    ASSERT_EQ(dravexc_client_writepacket(c.get(), &h, &cfg), 0);
    double after = WallClock();
    std::vector<FakeServer::Received> got;
    ASSERT_TRUE(FakeServer::WaitFor([&] {
      got = fs.Requests(DRAVEX_RANGER_CODE, DRAVEX_RANGER_REQ_SET_CONFIG);
      return !got.empty();
    }));
    const WireMsg& m = got[0].msg;
    EXPECT_EQ(m.hdr.addr.index, 3);
    // The slack of one microsecond matches the resolution of gettimeofday.
    EXPECT_GE(m.hdr.timestamp, before - 1e-6);
    EXPECT_LE(m.hdr.timestamp, after + 1e-6);
    // Seven doubles of 8 bytes each.
    EXPECT_EQ(m.hdr.size, 56u);
    dravex_ranger_config_t back{};
    ASSERT_TRUE(m.Decode(&back));
    EXPECT_EQ(memcmp(&back, &cfg, sizeof cfg), 0);
  }
}

TEST(WritePacket, RefusesWhatCannotBeEncoded) {
  FakeServer fs(FakeServer::kTcp);
  Client c(fs.port());
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  LogProxy p;
  std::vector<Seen> log;
  InitLogProxy(&p, c.get(), 0, &log);
  dravex_ranger_power_req_t on{1};
  EXPECT_EQ(dravexc_client_write(c.get(), &p.dev, 1, &on, nullptr), -1);
  EXPECT_STREQ(dravexc_error_str(),
               "skipping message to ranger:0 with unsupported type command:1");
  // A command without body needs no codec.
  EXPECT_EQ(dravexc_client_write(c.get(), &p.dev, 1, nullptr, nullptr), 0);
  ASSERT_TRUE(FakeServer::WaitFor([&] { return fs.received().size() == 2; }));
  auto got = fs.received();
  // Index 0 holds a message sent before both writes. Had the refused command gone out, it would
  // stand at index 1 with a body.
  EXPECT_EQ(got[1].msg.hdr.type, DRAVEX_MSGTYPE_CMD);
  EXPECT_EQ(got[1].msg.hdr.size, 0u);
  dravexc_device_term(&p.dev);
}

// A UDP message must fit one datagram; a larger one fails and the
// connection stays as it was.
TEST(WritePacket, UdpMessageLargerThanADatagramFails) {
  FakeServer fs(FakeServer::kUdp);
  Client c(fs.port(), FakeServer::kUdp);
  ASSERT_EQ(dravexc_client_connect(c.get()), 0);
  dravexc_client_set_retry_limit(c.get(), 1);
  int sock = c->sock;
  // At six doubles each, 2000 poses take 96000 bytes, above the 65507 a UDP datagram can carry.
  std::vector<dravex_pose3d_t> poses(2000);
  dravex_ranger_geom_t geom{};
  geom.element_poses_count = (uint32_t)poses.size();
  geom.element_poses = poses.data();
  dravex_msghdr_t h{};
  h.addr.interf = DRAVEX_RANGER_CODE;
  h.type = DRAVEX_MSGTYPE_REQ;
  h.subtype = DRAVEX_RANGER_REQ_GET_GEOM;
  EXPECT_EQ(dravexc_client_writepacket(c.get(), &h, &geom), -1);
  // 90 is EMSGSIZE on Linux.
  EXPECT_STREQ(dravexc_error_str(),
               "send on body failed with error [90: Message too long]");
  EXPECT_EQ(c->sock, sock);
  // The same record with 10 poses fits, which shows that the socket still works after the failure.
  geom.element_poses_count = 10;
  EXPECT_EQ(dravexc_client_writepacket(c.get(), &h, &geom), 0);
  ASSERT_TRUE(FakeServer::WaitFor([&] {
    return fs.Requests(DRAVEX_RANGER_CODE, DRAVEX_RANGER_REQ_GET_GEOM).size() == 1;
  }));
  EXPECT_EQ(fs.connections(), 1);
}

}  // namespace
}  // namespace dravexc_test
