// The class layer used from several threads: a reader, accessors and a
// printer at once, and accessors while the reader waits on a silent server.
#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cxx_rig.h"

namespace {

using dravexcxx_test::Rig;
using dravex_test::WireMsg;

// Reads until told to stop; a last message wakes the final Read.
class Reader {
 public:
  explicit Reader(Rig& rig) : rig_(rig), thread_([this] {
    try {
      while (!stop_) rig_.client.Read();
    } catch (const DravexCc::DravexError&) {
      failed_ = true;
    }
  }) {}
  ~Reader() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    dravex_audio_state_t st{0};
    rig_.fs.Send({rig_.Data(DRAVEX_AUDIO_CODE, DRAVEX_AUDIO_DATA_STATE, &st)});
    thread_.join();
  }
  bool failed() const { return failed_; }

 private:
  Rig& rig_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

TEST(ClassLayerThreads, ReaderAccessorsAndPrinterTogether) {
  Rig rig;
  DravexCc::LinuxjoystickProxy joy(&rig.client, 0);
  DravexCc::AudioProxy audio(&rig.client, 0);
  Reader reader(rig);

  // The accessors and the printer run for as long as the data are sent
  // (and at least their own rounds), so the three overlap however the
  // threads are scheduled.
  const int kStates = 200;
  std::atomic<int> started{0};
  std::atomic<bool> sending{true};
  std::atomic<int> bad_axes{0};
  std::thread axes([&] {
    started++;
    for (int i = 0; sending || i < 100000; i++) {
      double v = joy.GetAxes(i % 3);
      // No state yet, or a position one state gave: never a mixed record.
      bool ok = v == -1.0 || (i % 3 == 0 && v >= 0 && v < kStates) ||
                (i % 3 == 1 && v <= 0 && v > -kStates);
      if (!ok) bad_axes++;
    }
  });
  std::thread printer([&] {
    started++;
    for (int i = 0; sending || i < 200; i++) {
      std::ostringstream out;
      out << audio;
      EXPECT_EQ(out.str().rfind("0 channels:\n", 0), 0u);
    }
  });
  EXPECT_TRUE(dravex_test::FakeServer::WaitFor([&] { return started == 2; }, 30.0));
  // Data keep coming while they run.
  dravex_joystick_data_t d{};
  d.axes_count = 2;
  for (int n = 0; n < kStates; n++) {
    d.pos[0] = n;
    d.pos[1] = -n;
    dravex_audio_state_t st{uint32_t(n % 4)};
    rig.fs.Send({rig.Data(DRAVEX_JOYSTICK_CODE, DRAVEX_JOYSTICK_DATA_STATE, &d),
                 rig.Data(DRAVEX_AUDIO_CODE, DRAVEX_AUDIO_DATA_STATE, &st)});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The reader gets to the last state (it stops at any message once told).
  EXPECT_TRUE(dravex_test::FakeServer::WaitFor([&] { return joy.GetAxes(0) == kStates - 1; },
                                               30.0));
  sending = false;
  axes.join();
  printer.join();
  reader.Stop();
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(bad_axes, 0);
  EXPECT_EQ(joy.GetAxesCount(), 2u);
}

TEST(ClassLayerThreads, AccessorsGoOnWhileTheReaderWaits) {
  Rig rig;
  DravexCc::LinuxjoystickProxy joy(&rig.client, 0);
  Reader reader(rig);
  // Nothing comes from the server: the reader waits, and an accessor in
  // another thread still completes.
  auto count = std::async(std::launch::async, [&] {
    unsigned n = 0;
    for (int i = 0; i < 100; i++) n += joy.GetAxesCount();
    return n;
  });
  ASSERT_EQ(count.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(count.get(), 0u);
  reader.Stop();
  EXPECT_FALSE(reader.failed());
}

}  // namespace
