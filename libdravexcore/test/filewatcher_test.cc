#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <thread>

#include "dravex/clock.h"
#include "dravex/filewatcher.h"
#include "dravex/message.h"
#include "dravex_test/diagnostics.h"

namespace {

struct Pipe {
  int fd[2];
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    close(fd[0]);
    close(fd[1]);
  }
};

void PushData(QueuePointer& q) {
  dravex_msghdr_t h;
  memset(&h, 0, sizeof h);
  h.type = DRAVEX_MSGTYPE_DATA;
  Message m(h, nullptr, false);
  q->Push(m);
}

TEST(FileWatcher, CountsReadyDescriptorsAndWakesTheirQueue) {
  FileWatcher fw;
  Pipe a, b;
  QueuePointer q(false, 4);
  ASSERT_EQ(fw.AddFileWatch(a.fd[0], true, false, true), 0);
  ASSERT_EQ(fw.AddFileWatch(b.fd[0], q, true, false, false), 0);
  EXPECT_EQ(fw.Wait(0.01), 0);
  EXPECT_FALSE(q->Wait(0.01));

  ASSERT_EQ(write(b.fd[1], "x", 1), 1);
  EXPECT_EQ(fw.Wait(1.0), 1);
  EXPECT_TRUE(q->Wait(0.01));  // the watch's queue was woken
  ASSERT_EQ(write(a.fd[1], "y", 1), 1);
  EXPECT_EQ(fw.Wait(1.0), 2);

  EXPECT_EQ(fw.RemoveFileWatch(b.fd[0], q, true, false, false), 0);
  EXPECT_EQ(fw.RemoveFileWatch(b.fd[0], q, true, false, false), -1);
  EXPECT_EQ(fw.RemoveFileWatch(a.fd[0], true, false, true), 0);
  EXPECT_EQ(fw.Wait(0.01), 0);
}

// A watch whose descriptor was closed without being unwatched is dropped
// with one warning, instead of making every later Wait return at once; a
// hang-up counts as ready.
TEST(FileWatcher, ClosedDescriptorIsDroppedAndHangUpIsReady) {
  dravex_test::CapturedDiagnostics diag;
  FileWatcher fw;
  fw.Wait(0);  // settle the watcher's own additions
  int gone[2];
  ASSERT_EQ(pipe(gone), 0);
  QueuePointer q(false, 4);
  ASSERT_EQ(fw.AddFileWatch(gone[0], q, true, false, true), 0);
  close(gone[0]);
  close(gone[1]);
  int rounds = 0;
  double t0 = dravex_monotonic_seconds();
  while (dravex_monotonic_seconds() - t0 < 0.2) {
    EXPECT_EQ(fw.Wait(0.01), 0);
    rounds++;
  }
  printf("%d rounds of Wait(0.01) in 0.2 s\n", rounds);
  EXPECT_LE(rounds, 40);
  EXPECT_EQ(diag.Count("warning : file descriptor " + std::to_string(gone[0]) +
                       " is not open; no longer watched\n"),
            1);

  int hup[2];
  ASSERT_EQ(pipe(hup), 0);
  ASSERT_EQ(fw.AddFileWatch(hup[0], true, false, false), 0);
  EXPECT_EQ(fw.Wait(0.01), 0);
  close(hup[1]);
  EXPECT_EQ(fw.Wait(1.0), 1);
  EXPECT_EQ(fw.RemoveFileWatch(hup[0], true, false, false), 0);
  close(hup[0]);
}

TEST(FileWatcher, ClientQueuePushFromAnyThreadEndsTheWait) {
  FileWatcher fw;
  QueuePointer client(false, 16);
  client->SetWakeup(&fw);
  fw.Wait(0);  // settle the watcher's own additions

  std::thread pusher([&] { PushData(client); });
  double t0 = dravex_monotonic_seconds();
  // A wait far longer than the test's patience: only the wake ends it.
  EXPECT_EQ(fw.Wait(30.0), 0);
  EXPECT_LT(dravex_monotonic_seconds() - t0, 5.0);
  pusher.join();

  // Many pushes before the next wait end it once; the one after waits.
  for (int i = 0; i < 10; i++) PushData(client);
  t0 = dravex_monotonic_seconds();
  EXPECT_EQ(fw.Wait(30.0), 0);
  EXPECT_LT(dravex_monotonic_seconds() - t0, 5.0);
  t0 = dravex_monotonic_seconds();
  EXPECT_EQ(fw.Wait(0.05), 0);
  EXPECT_GE(dravex_monotonic_seconds() - t0, 0.04);

  client->SetWakeup(nullptr);
  PushData(client);
  t0 = dravex_monotonic_seconds();
  EXPECT_EQ(fw.Wait(0.05), 0);
  EXPECT_GE(dravex_monotonic_seconds() - t0, 0.04);
  EXPECT_EQ(client->GetLength(), 12);
}

// The waiting thread's own push costs no write of the wake-up descriptor,
// yet its next wait does not sleep; what a wait saw stays readable by fd.
TEST(FileWatcher, OwnPushSkipsTheWakeDescriptorAndWaitsKeepTheirEvents) {
  FileWatcher fw;
  QueuePointer client(false, 16);
  client->SetWakeup(&fw);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(fw.AddFileWatch(p[0], true, false, false), 0);
  fw.Wait(0);  // this thread is the waiter from here on
  EXPECT_TRUE(fw.InWaitingThread());

  PushData(client);
  struct pollfd wake = {fw.GetWakeFd(), POLLIN, 0};
  EXPECT_EQ(poll(&wake, 1, 0), 0);
  double t0 = dravex_monotonic_seconds();
  EXPECT_EQ(fw.Wait(30.0), 0);
  EXPECT_LT(dravex_monotonic_seconds() - t0, 5.0);
  EXPECT_EQ(fw.Revents(p[0]), 0);

  ASSERT_EQ(write(p[1], "x", 1), 1);
  EXPECT_EQ(fw.Wait(1.0), 1);
  EXPECT_TRUE(fw.Revents(p[0]) & POLLIN);
  EXPECT_EQ(fw.Revents(p[1]), 0);
  char c;
  ASSERT_EQ(read(p[0], &c, 1), 1);
  EXPECT_EQ(fw.Wait(0.01), 0);
  EXPECT_EQ(fw.Revents(p[0]), 0);

  // Another thread's push still ends a wait through the descriptor.
  std::thread pusher([&] { PushData(client); });
  t0 = dravex_monotonic_seconds();
  EXPECT_EQ(fw.Wait(30.0), 0);
  EXPECT_LT(dravex_monotonic_seconds() - t0, 5.0);
  pusher.join();
  fw.RemoveFileWatch(p[0], true, false, false);
  close(p[0]);
  close(p[1]);
  client->SetWakeup(nullptr);
}

}  // namespace
