// The dio drivers in the real server over canned devices: ranger scans and
// a base's stall flag as dio words, a delayed dio word, and a latch.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <memory>
#include <string>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex_test/wait.h"
#include "dravex_test/wire_peer.h"
#include "e2e_helpers.h"
#include "server_process.h"

namespace {

using dravex_test::Occurrences;
using dravex_test::ServerProcess;
using dravex_test::ShippedConfig;
using dravex_test::WireMessage;
using dravex_test::WirePeer;

struct Word {
  uint32_t count, bits;
  double stamp;
};

// A server on a free port with the configuration, and a peer subscribed to
// the dio devices given.
struct Rig {
  explicit Rig(const std::string& config) : port(dravex_test::FreePort()) {
    started = s.Start(config, {"-p", std::to_string(port)}) && s.WaitListening();
    if (started) {
      peer.reset(new WirePeer(WirePeer::TCP, port));
      started = peer->Open();
    }
  }
  bool Subscribe(uint16_t index) {
    return peer->Subscribe(DRAVEX_DIO_CODE, index) == DRAVEX_OPEN_MODE;
  }
  // The next word of dio:index (words of other dio devices are passed over).
  bool Next(uint16_t index, Word* w, double timeout = 3.0) {
    WireMessage m;
    if (!dravex_test::ReadFrom(*peer, DRAVEX_DIO_CODE, index, DRAVEX_MSGTYPE_DATA,
                               DRAVEX_DIO_DATA_VALUES, &m, timeout))
      return false;
    dravex_test::Decoded<dravex_dio_data_t> d(m);
    if (!d.p) return false;
    *w = {d.p->count, d.p->bits, m.hdr.timestamp};
    return true;
  }
  bool Send(uint16_t index, uint32_t count, uint32_t bits) {
    dravex_dio_cmd_t c{count, bits};
    return peer->Send(DRAVEX_DIO_CODE, index, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES, &c);
  }

  int port;
  ServerProcess s;
  std::unique_ptr<WirePeer> peer;
  bool started = false;
};

TEST(DioServer, RangerScansBecomeWordsAndCommands) {
  struct Case {
    const char* threshold;
    uint32_t bits;
  } cases[] = {{"10.0", 15}, {"8.0", 0}};  // the canned ranges are 8 m
  for (const Case& k : cases) {
    std::string cfg = ShippedConfig("rangertodio.cfg");
    size_t at = cfg.find("threshold = 10.0");
    ASSERT_NE(at, std::string::npos);
    cfg.replace(at, 16, std::string("threshold = ") + k.threshold);
    Rig r(cfg);
    ASSERT_TRUE(r.started) << r.s.Stderr();
    ASSERT_TRUE(r.Subscribe(0));
    Word w;
    ASSERT_TRUE(r.Next(0, &w)) << r.s.Stderr();
    EXPECT_EQ(w.count, 4u) << k.threshold;
    EXPECT_EQ(w.bits, k.bits) << k.threshold;
    // The same word went to the canned dio device as a command.
    EXPECT_TRUE(dravex_test::WaitFor(
        [&] { return Occurrences(r.s.Stderr(), ":dio:1 type=command subtype=1") > 0; }, 3.0))
        << r.s.Stderr();
  }
}

TEST(DioServer, TheNegatedStallFlagOfAMovingBase) {
  Rig r("driver { name = dummy\n  provides = [position2d:0]\n}\n"
        "driver {\n  name = stalltodio\n  provides = [dio:0]\n  requires = [position2d:0]\n"
        "  neg = 1\n}\n");
  ASSERT_TRUE(r.started) << r.s.Stderr();
  ASSERT_TRUE(r.Subscribe(0));
  Word w;
  ASSERT_TRUE(r.Next(0, &w)) << r.s.Stderr();
  EXPECT_EQ(w.count, 1u);
  EXPECT_EQ(w.bits, 1u);
}

TEST(DioServer, ADelayedChangeToOne) {
  Rig r("driver {\n  name = diodelay\n  provides = [dio:0]\n  init_state = 0\n"
        "  wait_on_1 = 1.0\n}\n");
  ASSERT_TRUE(r.started) << r.s.Stderr();
  ASSERT_TRUE(r.Subscribe(0));
  Word w;
  ASSERT_TRUE(r.Next(0, &w));
  EXPECT_EQ(w.bits, 0u);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  double sent = tv.tv_sec + tv.tv_usec / 1e6;
  ASSERT_TRUE(r.Send(0, 1, 1));
  double until = dravex_monotonic_seconds() + 3.0;
  bool set = false;
  while (!set && dravex_monotonic_seconds() < until) {
    ASSERT_TRUE(r.Next(0, &w));
    set = w.bits == 1;
  }
  ASSERT_TRUE(set);
  EXPECT_EQ(w.count, 1u);
  // The server's clock is the wall clock of this machine.
  EXPECT_GE(w.stamp - sent, 1.0);
}

TEST(DioServer, TheShippedLatch) {
  Rig r(ShippedConfig("diolatch.cfg"));
  ASSERT_TRUE(r.started) << r.s.Stderr();
  ASSERT_TRUE(r.Subscribe(3));
  Word w;
  ASSERT_TRUE(r.Next(3, &w));
  EXPECT_EQ(w.count, 2u);
  EXPECT_EQ(w.bits, 1u);
  ASSERT_TRUE(r.Subscribe(4));
  ASSERT_TRUE(r.Send(3, 2, 3));
  ASSERT_TRUE(r.Next(3, &w));
  if (w.bits == 1) {
    ASSERT_TRUE(r.Next(3, &w));  // the words for the second subscriber came first
  }
  EXPECT_EQ(w.bits, 3u);
  ASSERT_TRUE(r.Send(3, 2, 0));
  ASSERT_TRUE(r.Next(3, &w));
  EXPECT_EQ(w.bits, 2u);
  ASSERT_TRUE(r.Send(4, 2, 3));
  ASSERT_TRUE(r.Next(3, &w));
  EXPECT_EQ(w.bits, 1u);
  Word reset{};
  do {
    ASSERT_TRUE(r.Next(4, &reset));
  } while (reset.bits != 3);
  EXPECT_EQ(reset.count, 2u);
  // Without body nothing changes and the server serves on.
  ASSERT_TRUE(r.peer->Send(DRAVEX_DIO_CODE, 3, DRAVEX_MSGTYPE_CMD, DRAVEX_DIO_CMD_VALUES));
  EXPECT_FALSE(r.Next(3, &w, 0.3));
  ASSERT_TRUE(r.Send(3, 2, 2));  // both lines take the pattern
  ASSERT_TRUE(r.Next(3, &w));
  EXPECT_EQ(w.bits, 2u);
  EXPECT_TRUE(r.s.Running());
}

TEST(DioServer, ANegatedResetReleasesOnZero) {
  Rig r("driver {\n  name = diolatch\n  provides = [set:dio:3, reset:dio:4]\n"
        "  pattern = 10\n  neg = 1\n}\n");
  ASSERT_TRUE(r.started) << r.s.Stderr();
  ASSERT_TRUE(r.Subscribe(3));
  Word w;
  ASSERT_TRUE(r.Next(3, &w));
  ASSERT_TRUE(r.Send(3, 2, 3));
  ASSERT_TRUE(r.Next(3, &w));
  EXPECT_EQ(w.bits, 3u);
  // Line 1 latched, line 0 idle. A reset of 1: line 1 reads 0 and is
  // released, line 0 reads 1 and stays.
  ASSERT_TRUE(r.Send(4, 2, 1));
  ASSERT_TRUE(r.Next(3, &w));
  EXPECT_EQ(w.bits, 1u);
}

}  // namespace
