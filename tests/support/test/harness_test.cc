/*
 * Checks the test harness itself: a client talking to drivers, the manual clock and the captured
 * diagnostics. One echo driver is built on both the plain and the threaded base, so the same
 * exchange is run against each. It acknowledges request 1, publishes data 1 for command 1 and
 * rejects the rest.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include "dravex/catalogue.h"
#include "dravex/error.h"
#include "dravex_test/clock.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"

namespace {

using dravex_test::DriverHarness;
using dravex_test::MessagePtr;
using dravex_test::TestClient;

// Answers request 1 and publishes data 1 for every command, from the main
// loop or from its own thread.
template <class Base>
class Echo : public Base {
 public:
  Echo(ConfigFile* cf, int section)
      : Base(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LASER_CODE) {}
  // Replies go to the requester's queue q, while data is published without a queue. Returning -1
  // for anything else is what leads to the refusal that the test expects for request 2.
  int ProcessMessage(QueuePointer& q, dravex_msghdr_t* hdr, void*) override {
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, 1)) {
      this->Publish(hdr->addr, q, DRAVEX_MSGTYPE_RESP_ACK, 1);
      return 0;
    }
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, 1)) {
      this->Publish(hdr->addr, DRAVEX_MSGTYPE_DATA, 1);
      return 0;
    }
    return -1;
  }
};

class ThreadedEcho : public Echo<ThreadedDriver> {
 public:
  using Echo<ThreadedDriver>::Echo;
  // The loop has no exit of its own. It hands messages to the same ProcessMessage as the plain
  // driver, only on this thread.
  void Main() override {
    for (;;) {
      Wait(0);
      ProcessMessages();
    }
  }
};

Driver* Plain_Init(ConfigFile* cf, int s) { return new Echo<Driver>(cf, s); }
Driver* Threaded_Init(ConfigFile* cf, int s) { return new ThreadedEcho(cf, s); }

TEST(Harness, ClientsTalkToDriversWithAndWithoutThread) {
  for (auto [name, init] : {std::pair<const char*, DriverInitFn>{"plain", Plain_Init},
                            {"threaded", Threaded_Init}}) {
    DriverHarness h;
    h.Register(name, init);
    ASSERT_TRUE(h.Configure(std::string("driver {\n  name = ") + name +
                            "\n  provides = [laser:3]\n}\n"))
        << name;
    dravex_devaddr_t addr = h.Addr(DRAVEX_LASER_CODE, 3);
    TestClient c(h);
    ASSERT_EQ(c.Subscribe(addr), 0) << name;
    // Sent before the request, so its data message is published ahead of the acknowledgement.
    c.Command(addr, 1);
    MessagePtr ack = c.Request(addr, 1);
    ASSERT_NE(ack, nullptr) << name;
    EXPECT_EQ(ack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
    // The data published before the answer was kept for this wait.
    EXPECT_NE(c.WaitFor(DRAVEX_MSGTYPE_DATA, 1, addr), nullptr) << name;
    MessagePtr nack = c.Request(addr, 2);
    ASSERT_NE(nack, nullptr) << name;
    EXPECT_EQ(nack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
    // One command gives one data message, and the wait above has taken it; another would mean a
    // duplicate.
    EXPECT_TRUE(c.NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.05)) << name;
  }
}

TEST(Harness, ManualClockStampsAndReadsAsTimeval) {
  DriverHarness h;
  dravex_test::ManualClock clock(10.25);
  dravex_test::ScopedGlobalClock use(&clock);
  double now = 0;
  GlobalTime->GetTimeDouble(&now);
  // 10.25 and 1.5 are exact in binary, so comparing for equality is sound here.
  EXPECT_EQ(now, 10.25);
  clock.Advance(1.5);
  struct timeval tv;
  GlobalTime->GetTime(&tv);
  // 10.25 + 1.5 = 11.75, which splits into 11 seconds and 750000 microseconds.
  EXPECT_EQ(tv.tv_sec, 11);
  EXPECT_EQ(tv.tv_usec, 750000);
}

TEST(Harness, CapturedDiagnosticsSeeEveryLevel) {
  dravex_test::CapturedDiagnostics diag;
  DRAVEX_MSG(9, "deep %d\n", 1);
  DRAVEX_WARN("warning : odd\n");
  // The search text is the formatted message, with %d already replaced by 1.
  EXPECT_EQ(diag.Count("deep 1"), 1);
  EXPECT_EQ(diag.CountPrefix("warning : "), 1);
}

}  // namespace
