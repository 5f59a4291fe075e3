// The byte-stream devices against peers that play the line's other end: a
// pseudo-terminal for serialstream, a loopback listener for tcpstream.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "dravex/catalogue.h"
#include "dravex_test/byte_peer.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/wait.h"
#include "serialline.h"
#include "serialstream.h"
#include "tcpstream.h"

namespace {

using dravex_test::Bytes;
using dravex_test::CapturedDiagnostics;
using dravex_test::DriverHarness;
using dravex_test::TestClient;

// Includes the values a terminal treats specially unless it is raw, such as 0x03, 0x0D and 0x11,
// so a changed or swallowed byte shows in the comparison.
Bytes AllByteValues() {
  Bytes b;
  for (int i = 0; i < 256; ++i) b.push_back((uint8_t)i);
  return b;
}

// Joins the opaque data the client receives until n bytes came or the
// time-out passed; the largest chunk seen goes to *largest.
Bytes Collect(TestClient& c, size_t n, size_t* largest = nullptr,
              double timeout = 5.0) {
  Bytes got;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  // Chunks are added whole, so the result can be longer than n; a caller that compares for
  // equality then fails on the surplus.
  while (got.size() < n && std::chrono::steady_clock::now() < until) {
    // Silence ends this wait after 0.5 s and the loop tests the deadline again, so the whole call
    // can overrun its time-out by about that much.
    auto m = c.WaitFor(DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE, 0.5);
    if (!m) continue;
    auto* d = static_cast<dravex_opaque_data_t*>(m->GetPayload());
    if (largest && d->data_count > *largest) *largest = d->data_count;
    got.insert(got.end(), d->data, d->data + d->data_count);
  }
  return got;
}

void SendBytes(TestClient& c, dravex_devaddr_t addr, Bytes bytes) {
  // cmd only points into bytes, which as a by-value parameter lives until this function returns.
  dravex_opaque_data_t cmd{(uint32_t)bytes.size(), bytes.data()};
  c.Command(addr, DRAVEX_OPAQUE_CMD_DATA, &cmd, sizeof cmd);
}

struct StreamFixture : ::testing::Test {
  CapturedDiagnostics diag;
  DriverHarness h;
  dravex_devaddr_t addr;
  void SetUp() override {
    serialstream_Register(driverTable);
    tcpstream_Register(driverTable);
    // Matches the "opaque:0" that Configure writes into the driver section.
    addr = h.Addr(DRAVEX_OPAQUE_CODE, 0);
  }
  // keys is pasted in as it stands, so its last line needs a newline of its own before the closing
  // brace.
  bool Configure(const std::string& driver, const std::string& keys) {
    return h.Configure("driver {\n  name = " + driver +
                       "\n  provides = [opaque:0]\n" + keys + "}\n");
  }
};

TEST_F(StreamFixture, SerialStreamCarriesBytesBothWays) {
  dravex_test::PtyPeer dev;
  ASSERT_TRUE(dev.ok());
  ASSERT_TRUE(Configure("serialstream", "  port = \"" + dev.SlavePath() + "\"\n  baud = 38400\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(addr), 0);

  // Once the line is open the driver has left it raw at 38400 baud.
  ASSERT_TRUE(dravex_test::WaitFor([&] {
    struct termios t = dev.Settings();
    return cfgetispeed(&t) == B38400;
  }));
  // Sent only after the wait above, because a terminal that is not yet raw could act on control
  // bytes instead of passing them on.
  ASSERT_TRUE(dev.Send(AllByteValues(), 50, 0.001));
  EXPECT_EQ(Collect(c, 256), AllByteValues());

  SendBytes(c, addr, {0xAB, 0xCD});
  ASSERT_TRUE(dev.WaitWritten(2));
  // Catches an echo: with ECHO left on, the terminal would send the two command bytes back and the
  // driver would publish them as data.
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.1));
  EXPECT_EQ(dev.Written(), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(diag.CountPrefix("warning : "), 0);
}

TEST_F(StreamFixture, TcpStreamCarriesBytesInOrderAndInBoundedChunks) {
  dravex_test::TcpListenerPeer dev;
  ASSERT_TRUE(dev.ok());
  ASSERT_TRUE(Configure("tcpstream", "  host = \"127.0.0.1\"\n  port = " +
                                         std::to_string(dev.Port()) + "\n"));
  TestClient c(h, false, 4096);
  ASSERT_EQ(c.Subscribe(addr), 0);
  ASSERT_TRUE(dev.WaitConnected());

  ASSERT_TRUE(dev.Send(AllByteValues()));
  EXPECT_EQ(Collect(c, 256), AllByteValues());
  SendBytes(c, addr, {0xAB, 0xCD});
  ASSERT_TRUE(dev.WaitWritten(2));
  EXPECT_EQ(dev.Written(), (Bytes{0xAB, 0xCD}));

  // A mebibyte at once arrives whole and in order.
  Bytes big(1 << 20);
  // i * 7 alone repeats every 256 bytes, so swapped blocks would look alike. Adding i >> 12 shifts
  // the pattern by one per 4096 bytes: byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 in
  // eight bits. The 256 blocks of the mebibyte thus start with 256 different values.
  for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)(i * 7 + (i >> 12));
  ASSERT_TRUE(dev.Send(big));
  size_t largest = 0;
  Bytes got = Collect(c, big.size(), &largest, 10.0);
  EXPECT_TRUE(got == big) << got.size() << " of " << big.size() << " bytes";
  // One read fills at most buf_, so the mebibyte takes at least 1048576 / 4096 = 256 chunks.
  EXPECT_LE(largest, StreamPump::kChunk);
}

TEST_F(StreamFixture, TcpStreamComesBackWhenTheDeviceDoes) {
  dravex_test::TcpListenerPeer dev;
  ASSERT_TRUE(Configure("tcpstream", "  host = \"127.0.0.1\"\n  port = " +
                                         std::to_string(dev.Port()) + "\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(addr), 0);
  ASSERT_TRUE(dev.WaitConnected());

  dev.CloseAll();
  ASSERT_TRUE(diag.WaitFor("tcpstream: lost 127.0.0.1:"));
  // While it is gone the driver retries quietly.
  auto m = c.WaitFor(DRAVEX_MSGTYPE_DATA, -1, 1.5);
  // The 1.5 s outlast the retry period of 1 s, so at least one reconnection has failed by now. Had
  // it warned, the count at the end of the test would be above 1.
  EXPECT_FALSE(m);
  ASSERT_TRUE(dev.Listen());
  // The first connection counts as well, so 2 means the driver has come back. The limit of 3 s
  // leaves room for the retry wait of up to 1 s.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return dev.Connections() == 2; }, 3.0));
  ASSERT_TRUE(dev.Send({1, 2, 3}));
  EXPECT_EQ(Collect(c, 3, nullptr, 2.0), (Bytes{1, 2, 3}));
  // The one warning is the loss; the "is back" notice is printed with DRAVEX_MSG and is not a
  // warning.
  EXPECT_EQ(diag.CountPrefix("warning : "), 1);
}

TEST_F(StreamFixture, AMissingLineWarnsOnceAndPublishesNothing) {
  dravex_test::TcpListenerPeer gone;
  // Borrowing a port from a listener and closing it leaves a port where nothing listens, so a
  // connection is refused at once and does not run into the connect time-out.
  int dead_port = gone.Port();
  gone.CloseAll();
  ASSERT_TRUE(h.Configure(
      "driver {\n  name = serialstream\n  provides = [opaque:0]\n"
      "  port = \"/dev/does-not-exist\"\n}\n"
      "driver {\n  name = tcpstream\n  provides = [opaque:1]\n"
      "  host = \"127.0.0.1\"\n  port = " + std::to_string(dead_port) + "\n}\n"));
  TestClient c(h);
  ASSERT_EQ(c.Subscribe(addr), 0);
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_OPAQUE_CODE, 1)), 0);
  ASSERT_TRUE(diag.WaitFor("serialstream: cannot open /dev/does-not-exist"));
  ASSERT_TRUE(diag.WaitFor("tcpstream: cannot open 127.0.0.1:"));
  // In 2.2 s each driver tries about twice more, near 1 s and 2 s after its first failure. The
  // count of 2 below is therefore one warning per driver, not one per attempt.
  EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 2.2));
  EXPECT_EQ(diag.CountPrefix("warning : "), 2);
}

TEST_F(StreamFixture, UnsubscribingFromASilentLineStopsTheWorker) {
  dravex_test::PtyPeer dev;
  ASSERT_TRUE(Configure("serialstream", "  port = \"" + dev.SlavePath() + "\"\n"));
  // The later rounds check that a stopped worker can be started again by a new subscription.
  for (int round = 0; round < 3; ++round) {
    TestClient c(h);
    ASSERT_EQ(c.Subscribe(addr), 0);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(c.Unsubscribe(addr), 0);
    h.GetDriver(addr)->Terminate();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Each read waits at most 0.01 s before Main comes round to TestCancel, which leaves ample
    // room. A read that blocked on this silent peer would not get back there.
    EXPECT_LT(took, 1.5);
  }
}

TEST(SerialLine, SettingsApplyAndAreRestoredOnClose) {
  dravex_test::PtyPeer dev;
  ASSERT_TRUE(dev.ok());
  // Taken once, before the first Open, so every round is measured against the same settings and a
  // change left behind by one round cannot pass as the next one's starting point.
  struct termios before = dev.Settings();
  SerialSettings s;
  s.speed = SerialLine::SpeedCode(38400);
  s.parity = 'E';
  s.stop_bits = 2;
  for (int round = 0; round < 3; ++round) {
    // Set up before the question is written; otherwise the peer could see '?' with no answer ready
    // and ReadFull would come back short.
    dev.Expect({'?'}, {'o', 'k'});
    SerialLine line;
    ASSERT_EQ(line.Open(dev.SlavePath().c_str(), s), 0);
    struct termios t = dev.Settings();
    EXPECT_EQ(cfgetispeed(&t), B38400);
    EXPECT_EQ(cfgetospeed(&t), B38400);
    // A pseudo-terminal keeps the stop bits it is given but always reports
    // 8 data bits without parity, whatever was asked.
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // With ICANON on, a read would wait for a line end that "ok" does not have; with ISIG on, a
    // byte such as 0x03 would raise a signal instead of arriving.
    EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG));

    ASSERT_EQ(line.WriteAll("?", 1), 0);
    char answer[2];
    EXPECT_EQ(line.ReadFull(answer, 2), 2);
    // answer has no terminating zero, so the length must be given.
    EXPECT_EQ(std::string(answer, 2), "ok");
    line.Close();
    struct termios after = dev.Settings();
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
  }
}

TEST(SerialLine, ReadsTellTimeOutsFromALostLine) {
  dravex_test::PtyPeer dev;
  SerialLine line;
  ASSERT_EQ(line.Open(dev.SlavePath().c_str(), SerialSettings{}), 0);
  char c;
  EXPECT_EQ(line.Read(&c, 1, 0.05), SerialLine::kTimeout);
  ASSERT_TRUE(dev.Send({'x'}));
  EXPECT_EQ(line.Read(&c, 1, 1.0), 1);
  EXPECT_EQ(c, 'x');
  // Comes after the other reads because the line cannot be used again once the peer has hung up.
  dev.Hangup();
  EXPECT_EQ(line.Read(&c, 1, 1.0), SerialLine::kLost);
  // This 0 is what the SerialStream constructor tests for before it falls back to 9600.
  EXPECT_EQ(SerialLine::SpeedCode(12345), (speed_t)0);
}

}  // namespace
