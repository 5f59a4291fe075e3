// The NAV200 protocol class in the worker of a test-only owner, against a
// scripted opaque device: the frames it writes, replies in chunks with
// noise, error replies, bad check bytes, impossible lengths and stale bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "byteframes.h"
#include "opaquefeed.h"
#include "dravex/catalogue.h"
#include "dravex/devicetable.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/harness.h"
#include "dravex_test/scripted_device.h"
#include "nav200.h"

namespace {

using byteframes::Bytes;
using byteframes::Nav200Frame;
using dravex_test::DriverHarness;
using dravex_test::RunUntil;
using dravex_test::ScriptedDevice;
using dravex_test::TestClient;

// Owns a Nav200 as a driver would: subscribes to the opaque device, appends
// its bytes in message processing and runs the test's calls in its worker.
class Nav200Owner : public ThreadedDriver {
 public:
  using Job = std::function<int(Nav200&)>;
  Nav200Owner(ConfigFile* cf, int section)
      : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_POSITION2D_CODE) {
    if (cf->ReadDeviceAddr(&opaque_addr_, section, "requires", DRAVEX_OPAQUE_CODE, -1, NULL) != 0)
      SetError(-1);
  }
  static Driver* Init(ConfigFile* cf, int section) { return new Nav200Owner(cf, section); }

  int MainSetup() override {
    opaque_ = deviceTable->GetDevice(opaque_addr_, true);
    if (!opaque_ || opaque_->Subscribe(incoming_queue) != 0) return -1;
    return nav_.Initialise(this, opaque_, opaque_addr_);
  }
  void MainQuit() override {
    opaque_->Unsubscribe(incoming_queue);
    std::lock_guard<std::mutex> g(mutex_);
    running_ = false;
    cond_.notify_all();
  }
  void Main() override {
    for (;;) {
      Wait(0.05);
      ProcessMessages();
      Job job;
      {
        std::lock_guard<std::mutex> g(mutex_);
        job.swap(job_);
        running_ = (bool)job;
      }
      if (!job) continue;
      int result = job(nav_);
      std::lock_guard<std::mutex> g(mutex_);
      result_ = result;
      running_ = false;
      done_++;
      cond_.notify_all();
    }
  }
  int ProcessMessage(QueuePointer&, dravex_msghdr_t* hdr, void* data) override {
    if (!Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE, opaque_addr_))
      return -1;
    auto* d = RecordOf<dravex_opaque_data_t>(hdr, data);
    if (d) nav_.AppendReceived(d->data, d->data_count);
    return 0;
  }

  void Post(Job job) {
    std::lock_guard<std::mutex> g(mutex_);
    job_ = std::move(job);
  }
  // The result of the posted job, or false when it did not end in time.
  bool Result(int* result, double timeout) {
    std::unique_lock<std::mutex> g(mutex_);
    if (!cond_.wait_for(g, std::chrono::duration<double>(timeout),
                        [&] { return done_ > 0; }))
      return false;
    done_--;
    *result = result_;
    return true;
  }
  Nav200& Nav() { return nav_; }
  bool Running() {
    std::lock_guard<std::mutex> g(mutex_);
    return running_;
  }

 private:
  dravex_devaddr_t opaque_addr_{};
  Device* opaque_ = nullptr;
  Nav200 nav_;
  std::mutex mutex_;
  std::condition_variable cond_;
  Job job_;
  bool running_ = false;
  int result_ = 0;
  int done_ = 0;
};

class Nav200Test : public testing::Test {
 protected:
  Nav200Test() {
    h.Register("scriptedopaque", ScriptedDevice::Factory<DRAVEX_OPAQUE_CODE>);
    h.Register("nav200owner", Nav200Owner::Init);
  }
  void SetUp() override {
    ASSERT_TRUE(h.Configure("driver { name = scriptedopaque\n  provides = [opaque:0]\n}\n"
                            "driver {\n  name = nav200owner\n  provides = [position2d:0]\n"
                            "  requires = [opaque:0]\n}\n"));
    stream = h.GetDriverAs<ScriptedDevice>(h.Addr(DRAVEX_OPAQUE_CODE, 0));
    owner = h.GetDriverAs<Nav200Owner>(h.Addr(DRAVEX_POSITION2D_CODE, 0));
    ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_POSITION2D_CODE, 0)), 0);
    ASSERT_TRUE(RunUntil(h, [&] { return stream->Subscriptions() == 1; }));
  }
  void Feed(const Bytes& bytes, size_t chunk = 0) { byteframes::Feed(stream, bytes, chunk); }
  // The bytes of the next command the class writes.
  Bytes NextCommand() {
    size_t seen = stream->Commands().size();
    if (!RunUntil(h, [&] { return stream->Commands().size() > seen; })) return {};
    return byteframes::CommandBytes(stream)[seen];
  }
  // Runs job in the owner's worker; its result, or -100 when it did not end.
  int Run(double timeout = 8.0) {
    int result = -100;
    owner->Result(&result, timeout);
    return result;
  }

  dravex_test::CapturedDiagnostics diag;
  DriverHarness h;
  ScriptedDevice* stream = nullptr;
  Nav200Owner* owner = nullptr;
  TestClient c{h};
};

TEST(Nav200Frame, CheckByteIsTheXorOfTheFrame) {
  const uint8_t standby[] = {0x02, 0x05, 0x53, 0x41};
  EXPECT_EQ(Nav200::CreateCRC(standby, 4), 0x15);
}

TEST_F(Nav200Test, ChangeLayerSucceedsOnItsReplyInChunksAfterNoise) {
  owner->Post([](Nav200& n) { return (int)n.ChangeLayer(1); });
  Bytes sent = NextCommand();
  EXPECT_EQ(sent, (Bytes{0x02, 0x06, 0x50, 0x4C, 0x01, 0x19}));
  Bytes reply{0x7F, 0x33};
  Bytes frame = Nav200Frame('P', 'L', {0x01});
  ASSERT_EQ(frame, sent);
  reply.insert(reply.end(), frame.begin(), frame.end());
  Feed(Bytes(reply.begin(), reply.begin() + 3));
  Feed(Bytes(reply.begin() + 3, reply.begin() + 5));
  Feed(Bytes(reply.begin() + 5, reply.end()));
  EXPECT_EQ(Run(), 1);
}

TEST_F(Nav200Test, ValuesAreDecodedFromTheirReplies) {
  owner->Post([](Nav200& n) {
    LaserPos p{};
    if (!n.GetPositionAuto(p)) return -1;
    return (p.pos.x == -1000 && p.pos.y == 2000 && p.orientation == 300 && p.quality == 80 &&
            p.number == 5)
               ? 1
               : 0;
  });
  Bytes sent = NextCommand();
  EXPECT_EQ(sent, Nav200Frame('P', 'P', {}));
  Feed(Nav200Frame('P', 'P', {0x18, 0xFC, 0xFF, 0xFF, 0xD0, 0x07, 0, 0, 0x2C, 0x01, 80, 5}));
  EXPECT_EQ(Run(), 1);

  // A reply with other letters fails the method.
  owner->Post([](Nav200& n) { return n.GetReflectorRadius(3); });
  EXPECT_EQ(NextCommand(), Nav200Frame('R', 'G', {3}));
  Feed(Nav200Frame('R', 'G', {3, 42}));
  EXPECT_EQ(Run(), 42);
  owner->Post([](Nav200& n) { return (int)n.SetReflectorRadius(3, 40); });
  EXPECT_EQ(NextCommand(), Nav200Frame('R', 'S', {3, 40}));
  Feed(Nav200Frame('R', 'S', {3, 40}));
  EXPECT_EQ(Run(), 0);
}

TEST_F(Nav200Test, AnErrorReplyFailsAtOnceWithItsTexts) {
  testing::internal::CaptureStderr();
  owner->Post([](Nav200& n) { return (int)n.ChangeLayer(9); });
  NextCommand();
  auto t0 = std::chrono::steady_clock::now();
  Feed(Nav200Frame('P', 'E', {'L', 1, 7, 8}));
  int result = Run();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  // Well before the 5 s time-out.
  EXPECT_LT(took, 2.5);
  EXPECT_NE(err.find("ERROR: Last command entry L:User's software error: positioning mode. "
                     "Invalid layer\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(owner->Nav().error.F3, 8);

  // A short error reply leaves the codes it lacks 0: only the class prints.
  testing::internal::CaptureStderr();
  owner->Post([](Nav200& n) { return (int)n.EnterStandby(); });
  NextCommand();
  Feed(Nav200Frame('S', 'E', {'A', 2}));
  EXPECT_EQ(Run(), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR: Last command entry A:Error class: Transputer: "), std::string::npos)
      << err;
  EXPECT_EQ(owner->Nav().error.F2, 0);
  EXPECT_EQ(owner->Nav().error.F3, 0);
}

TEST_F(Nav200Test, ABadCheckByteIsDroppedAndTheMethodTimesOut) {
  testing::internal::CaptureStderr();
  owner->Post([](Nav200& n) { return (int)n.ChangeLayer(1); });
  NextCommand();
  auto t0 = std::chrono::steady_clock::now();
  Bytes bad = Nav200Frame('P', 'L', {0x01});
  bad.back() ^= 0x40;
  Feed(bad);
  int result = Run(10.0);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  EXPECT_GT(took, 4.5);
  EXPECT_NE(err.find("bad CRC!!!\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Timed out waiting for packet "), std::string::npos) << err;
}

TEST_F(Nav200Test, ImpossibleLengthsAndStaleBytesAreSkipped) {
  // Bytes that came while no command was in flight are flushed first.
  Feed({0x02, 0x05, 0x53});
  owner->Post([](Nav200& n) { return (int)n.ChangeLayer(1); });
  NextCommand();
  EXPECT_TRUE(diag.WaitFor("warning : Buffer was not empty on NAV200 (3), flushing"));
  // A start byte whose length cannot be a frame is passed over.
  Bytes reply{0x02, 0x03, 0x01, 0x02, 0x03};
  Bytes frame = Nav200Frame('P', 'L', {0x01});
  reply.insert(reply.end(), frame.begin(), frame.end());
  Feed(reply);
  EXPECT_EQ(Run(), 1);
}

TEST_F(Nav200Test, AStopWhileACommandWaitsClearsTheFilter) {
  owner->Post([](Nav200& n) { return (int)n.ChangeLayer(1); });
  NextCommand();
  ASSERT_TRUE(owner->Running());
  // The owner's worker stops inside the method; the queue takes every kind
  // of message again.
  ASSERT_EQ(c.Unsubscribe(h.Addr(DRAVEX_POSITION2D_CODE, 0)), 0);
  ASSERT_TRUE(RunUntil(h, [&] { return stream->Subscriptions() == 0; }));
  // After a new subscription a request to the owner is answered (a filter
  // left behind would hold it), and the class serves commands again.
  ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_POSITION2D_CODE, 0)), 0);
  ASSERT_TRUE(RunUntil(h, [&] { return stream->Subscriptions() == 1; }));
  auto nack = c.Request(h.Addr(DRAVEX_POSITION2D_CODE, 0), 77);
  ASSERT_TRUE(nack);
  EXPECT_EQ(nack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_NACK);
  owner->Post([](Nav200& n) { return (int)n.EnterStandby(); });
  EXPECT_EQ(NextCommand(), Nav200Frame('S', 'A', {}));
  Feed(Nav200Frame('S', 'A', {}));
  EXPECT_EQ(Run(), 1);
}

}  // namespace
