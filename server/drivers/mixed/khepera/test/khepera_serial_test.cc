// The Khepera line protocol against a robot played on a pseudo-terminal:
// start-up, command lines, replies of every shape, silence, a lost line
// and a cancellation while a reply is awaited.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "dravex_test/byte_peer.h"
#include "khepera_serial.h"

namespace {

using dravex_test::BytesOf;

// What a call printed on standard error.
template <class F>
std::string Stderr(F f) {
  // Whatever f prints is swallowed here, so a test that expects silence compares the result with
  // an empty string.
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Gives each test a link that has already been greeted, with the peer's script used up and its
// record of written bytes cleared.
struct Khepera : ::testing::Test {
  dravex_test::PtyPeer dev;
  KheperaSerial* link = nullptr;

  void SetUp() override {
    ASSERT_TRUE(dev.ok());
    // Scripted before the link is built, because the constructor itself sends "E" and waits for
    // two integers.
    dev.Expect(BytesOf("E\n"), BytesOf("e,1,2\n"));
    std::string path = dev.SlavePath();
    link = new KheperaSerial(&path[0], B38400);
    ASSERT_GE(link->fd, 0);
    ASSERT_TRUE(dev.WaitScriptDone());
    dev.ClearWritten();
  }
  // link is still null if SetUp stopped early, and deleting null does nothing.
  void TearDown() override { delete link; }
};

TEST_F(Khepera, StartUpSetsTheLineAndGreets) {
  struct termios t = dev.Settings();
  EXPECT_EQ(cfgetospeed(&t), (speed_t)B38400);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
}

// Two ways to fail: the device cannot be opened, or it opens and nobody answers the greeting.
TEST(KheperaStartUp, FailuresLeaveTheLinkClosed) {
  char missing[] = "/nonexistent/khepera";
  KheperaSerial* none = nullptr;
  EXPECT_EQ(Stderr([&] { none = new KheperaSerial(missing, B9600); }),
            "Could not open serial device /nonexistent/khepera\n");
  EXPECT_EQ(none->fd, -1);
  delete none;

  dravex_test::PtyPeer dev;
  std::string path = dev.SlavePath();
  KheperaSerial* silent = nullptr;
  // With no script the peer stays silent, so ReadInts reports the timeout first and the
  // constructor adds its own message.
  EXPECT_EQ(Stderr([&] { silent = new KheperaSerial(&path[0], B9600); }),
            "Time out while reading khepera reply\nFailed to initialise the Khepera Serial Port " +
                path + "\n");
  EXPECT_EQ(silent->fd, -1);
  int v[1];
  // With fd at -1 both calls return before they look at v, which is why it can stay uninitialised.
  EXPECT_EQ(silent->WriteInts('D', 0, v), -1);
  EXPECT_EQ(silent->ReadInts('d', 0, v), -1);
  delete silent;
}

TEST_F(Khepera, CommandLinesAndReplies) {
  int v[2] = {5, -5};
  // Taken by a step without answer, so that no later step matches it.
  dev.Expect(BytesOf("D,5,-5\n"));
  EXPECT_EQ(link->WriteInts('D', 2, v), 0);
  ASSERT_TRUE(dev.WaitScriptDone());
  EXPECT_EQ(dev.Written(), BytesOf("D,5,-5\n"));

  struct Case {
    const char* reply;
    int count;
    int result;
    int a, b;
  } cases[] = {
      {"d\r\n", 0, 0, 0, 0},
      {"d,12,-3\n", 2, 0, 12, -3},
      {"d,1\n", 2, -1, 0, 0},    // one integer short
      {"d,1,\n", 2, -1, 0, 0},   // the second one empty
      {"x,1,2\n", 2, -1, 0, 0},  // another letter
  };
  // Each round sends the same "D,5,-5" line and varies only the reply and the number of integers
  // asked for. With a count of 0 nothing after the letter is parsed, so the '\r' in the first case
  // does not matter.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    dev.Expect(BytesOf("D"), BytesOf(k.reply));
    int r[2] = {0, 0};
    int result = 0;
    // Refused without a message.
    EXPECT_EQ(Stderr([&] { result = link->KheperaCommand('D', 2, v, k.count, r); }), "");
    EXPECT_EQ(result, k.result);
    // Values are compared only on success, because a refused reply may have stored some already:
    // "d,1\n" leaves 1 in r[0].
    if (k.result == 0) {
      EXPECT_EQ(r[0], k.a);
      EXPECT_EQ(r[1], k.b);
    }
    ASSERT_TRUE(dev.WaitScriptDone());
  }
}

TEST_F(Khepera, SilenceTimesOut) {
  int r[2];
  int result = 0;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Stderr([&] { result = link->KheperaCommand('N', 0, nullptr, 2, r); }),
            "Time out while reading khepera reply\n");
  // The 10 ms pause and the 100 ms deadline make about 0.11 s; the rest is slack for a busy
  // machine.
  EXPECT_LT(Since(t0), 0.3);
  EXPECT_EQ(result, -1);
  // A line that never ends is no reply either.
  dev.Expect(BytesOf("M"), BytesOf("m,1,2"));
  // In canonical mode the terminal holds back a line without its newline, so the read gets nothing
  // and the deadline ends the wait.
  EXPECT_EQ(Stderr([&] { result = link->KheperaCommand('M', 0, nullptr, 2, r); }),
            "Time out while reading khepera reply\n");
  EXPECT_EQ(result, -1);
}

// The first write after the hangup fails, prints its message and closes the link; every later call
// must fail quickly and without a message.
TEST_F(Khepera, AFailedWriteDisablesTheLink) {
  dev.Hangup();
  int v[1] = {1};
  int result = 0;
  EXPECT_EQ(Stderr([&] { result = link->WriteInts('D', 1, v); }),
            "Error writing to Khepera, disabling\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(link->fd, -1);
  // The 0.1 s bound is as long as one reply timeout, so it shows that none of the three calls
  // waited for a reply. KheperaCommand still takes its 10 ms pause.
  auto t0 = std::chrono::steady_clock::now();
  std::string later = Stderr([&] {
    EXPECT_EQ(link->WriteInts('D', 1, v), -1);
    EXPECT_EQ(link->ReadInts('d', 0, v), -1);
    EXPECT_EQ(link->KheperaCommand('D', 1, v, 0, nullptr), -1);
  });
  EXPECT_LT(Since(t0), 0.1);
  EXPECT_EQ(later, "");
}

TEST_F(Khepera, ACancellationWhileWaitingReleasesTheLock) {
  struct Stop {};
  // Throws on the first pass of the read loop, after the command has been written and while the
  // lock is held. Unlocker must release it as the exception passes through KheperaCommand.
  link->SetCancelHook([] { throw Stop(); });
  EXPECT_THROW(link->KheperaCommand('N', 0, nullptr, 0, nullptr), Stop);
  // An empty hook is skipped by ReadInts; left in place, the old one would stop the next exchange
  // too.
  link->SetCancelHook(nullptr);
  dev.Expect(BytesOf("B"), BytesOf("b,7\n"));
  int r[1] = {0};
  EXPECT_EQ(link->KheperaCommand('B', 0, nullptr, 1, r), 0);  // would hang on a held lock
  EXPECT_EQ(r[0], 7);
}

}  // namespace
