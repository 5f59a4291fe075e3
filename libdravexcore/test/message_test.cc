#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/message.h"
#include "dravex_test/diagnostics.h"

namespace {

dravex_msghdr_t Hdr(uint8_t type, uint8_t subtype, uint16_t interf = DRAVEX_LASER_CODE,
                    uint16_t index = 0) {
  dravex_msghdr_t h;
  memset(&h, 0, sizeof h);
  h.addr.host = 0x0100007f;
  h.addr.robot = 6665;
  h.addr.interf = interf;
  h.addr.index = index;
  h.type = type;
  h.subtype = subtype;
  return h;
}

// Pushes a message without body whose time stamp tells it apart.
bool PushMark(QueuePointer& q, uint8_t type, uint8_t subtype, double mark,
              uint16_t index = 0) {
  dravex_msghdr_t h = Hdr(type, subtype, DRAVEX_LASER_CODE, index);
  h.timestamp = mark;
  Message m(h, nullptr, false);
  return q->Push(m);
}

// Pops everything deliverable, as (type, mark) pairs.
std::vector<std::pair<int, double>> Drain(QueuePointer& q) {
  std::vector<std::pair<int, double>> out;
  while (Message* m = q->Pop()) {
    out.push_back({m->GetHeader()->type, m->GetHeader()->timestamp});
    delete m;
  }
  return out;
}

using Seq = std::vector<std::pair<int, double>>;

TEST(Message, CopyIsDeepAndSizedByTheStructure) {
  float ranges[3] = {1, 2, 3};
  dravex_laser_data_t scan;
  memset(&scan, 0, sizeof scan);
  scan.ranges_count = 3;
  scan.ranges = ranges;
  dravex_msghdr_t h = Hdr(DRAVEX_MSGTYPE_DATA, 1);
  h.size = 12345;  // whatever the caller says
  QueuePointer reply(false, 4);
  Message m(h, &scan, reply, true);
  ASSERT_NE(m.GetPayload(), &scan);
  EXPECT_EQ(m.GetDataSize(), sizeof(dravex_laser_data_t));
  EXPECT_TRUE(m.Queue == reply);
  auto* copy = (dravex_laser_data_t*)m.GetPayload();
  ASSERT_NE(copy->ranges, ranges);
  ranges[1] = 99;
  EXPECT_EQ(copy->ranges[1], 2.0f);

  Message none(h, nullptr, true);
  EXPECT_EQ(none.GetDataSize(), 0u);
  EXPECT_EQ(none.GetPayload(), nullptr);
}

TEST(Message, TakenPayloadLivesUntilTheLastQueueCopyGoes) {
  // Ownership passes to the message; the sanitizer builds catch a leak or a
  // double release here.
  auto* scan = (dravex_laser_data_t*)calloc(1, sizeof(dravex_laser_data_t));
  scan->ranges_count = 2;
  scan->ranges = (float*)malloc(2 * sizeof(float));
  scan->ranges[0] = 4;
  scan->ranges[1] = 5;
  QueuePointer a(false, 4), b(false, 4);
  {
    Message m(Hdr(DRAVEX_MSGTYPE_DATA, 1), scan, false);
    ASSERT_TRUE(a->Push(m));
    ASSERT_TRUE(b->Push(m));
  }
  Message* x = a->Pop();
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->GetPayload(), scan);
  delete x;
  Message* y = b->Pop();
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(((dravex_laser_data_t*)y->GetPayload())->ranges[1], 5.0f);
  delete y;
}

TEST(Message, KindWithoutCodecIsCopiedByTheHeaderSize) {
  unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
  dravex_msghdr_t h = Hdr(DRAVEX_MSGTYPE_DATA, 200, 128);
  h.size = sizeof bytes;
  Message m(h, bytes, true);
  ASSERT_NE(m.GetPayload(), bytes);
  EXPECT_EQ(m.GetDataSize(), sizeof bytes);
  EXPECT_EQ(memcmp(m.GetPayload(), bytes, sizeof bytes), 0);
}

TEST(Message, MatchMessage) {
  dravex_msghdr_t h = Hdr(DRAVEX_MSGTYPE_RESP_ACK, 3);
  EXPECT_TRUE(Message::MatchMessage(&h, -1, -1));
  EXPECT_TRUE(Message::MatchMessage(&h, 4, 3));
  EXPECT_TRUE(Message::MatchMessage(&h, 4 + 256, -1));  // low byte compared
  EXPECT_FALSE(Message::MatchMessage(&h, 6, 3));
  EXPECT_TRUE(Message::MatchMessage(&h, 4, 3, h.addr));
  dravex_devaddr_t other = h.addr;
  other.host = 0;  // no loopback rule here
  EXPECT_FALSE(Message::MatchMessage(&h, 4, 3, other));
}

TEST(QueueReplace, NewerDataOrCommandReplacesRequestsAndRepliesStay) {
  QueuePointer q(true, 16);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 1);
  PushMark(q, DRAVEX_MSGTYPE_REQ, 1, 2);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 3);      // replaces 1
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 4, 1);   // another device: stays
  PushMark(q, DRAVEX_MSGTYPE_REQ, 1, 5);       // requests both stay
  PushMark(q, DRAVEX_MSGTYPE_CMD, 1, 6);
  PushMark(q, DRAVEX_MSGTYPE_CMD, 1, 7);       // replaces 6
  PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 1, 8);
  PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 1, 9);
  EXPECT_EQ(Drain(q), (Seq{{3, 2}, {1, 3}, {1, 4}, {3, 5}, {2, 7}, {4, 8}, {4, 9}}));
}

TEST(QueueReplace, RulesOverrideTheDefaultFirstMatchWins) {
  QueuePointer q(false, 16);
  q->AddReplaceRule(-1, -1, DRAVEX_LASER_CODE, -1, DRAVEX_MSGTYPE_DATA, 2, 1);
  q->AddReplaceRule(-1, -1, -1, -1, DRAVEX_MSGTYPE_DATA, -1, 1);
  q->AddReplaceRule(-1, -1, DRAVEX_LASER_CODE, -1, DRAVEX_MSGTYPE_DATA, 2, 0);  // changes the first
  PushMark(q, DRAVEX_MSGTYPE_DATA, 2, 1);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 2, 2);  // first rule, now off: both stay
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 3);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 4);  // second rule: replaces 3
  PushMark(q, DRAVEX_MSGTYPE_REQ, 1, 5);
  PushMark(q, DRAVEX_MSGTYPE_REQ, 1, 6);   // never for requests
  EXPECT_EQ(Drain(q), (Seq{{1, 1}, {1, 2}, {1, 4}, {3, 5}, {3, 6}}));
}

TEST(QueueBound, FullQueueRefusesAndCounts) {
  QueuePointer q(false, 2);
  EXPECT_TRUE(PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 1));
  EXPECT_TRUE(PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 2));
  EXPECT_FALSE(PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 3));
  EXPECT_EQ(q->GetLength(), 2);
  EXPECT_EQ(q->GetDropped(), 1u);
  // A replacing queue at its bound still takes a newer message of a kind.
  QueuePointer r(true, 1);
  EXPECT_TRUE(PushMark(r, DRAVEX_MSGTYPE_DATA, 1, 1));
  EXPECT_TRUE(PushMark(r, DRAVEX_MSGTYPE_DATA, 1, 2));
  EXPECT_EQ(Drain(r), (Seq{{1, 2}}));
}

// Answers and syncs always go: the oldest data message makes room, and the
// loss is counted in the next sync; with no data to drop the answer goes past
// the bound. Commands and requests are refused as data are.
TEST(QueueBound, AnswersAreNeverRefused) {
  QueuePointer q(false, 4);
  q->SetPull(true);
  for (int i = 1; i <= 4; i++) ASSERT_TRUE(PushMark(q, DRAVEX_MSGTYPE_DATA, 1, i, (uint16_t)i));
  EXPECT_TRUE(PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 1, 10));
  EXPECT_FALSE(PushMark(q, DRAVEX_MSGTYPE_CMD, 1, 11));
  EXPECT_FALSE(PushMark(q, DRAVEX_MSGTYPE_REQ, 1, 12));
  // The reply comes at once; the data wait for the client's request.
  EXPECT_EQ(Drain(q), (Seq{{DRAVEX_MSGTYPE_RESP_ACK, 10}}));
  q->SetDataRequested(true, false);
  Message* m;
  Seq data;
  while ((m = q->Pop()) && m->GetHeader()->type == DRAVEX_MSGTYPE_DATA) {
    data.push_back({m->GetHeader()->type, m->GetHeader()->timestamp});
    delete m;
  }
  EXPECT_EQ(data, (Seq{{1, 2}, {1, 3}, {1, 4}}));  // the oldest went
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetHeader()->subtype, DRAVEX_DRAVEX_SYNC_OVERFLOW);
  EXPECT_EQ(((dravex_device_sync_t*)m->GetPayload())->dropped, 3u);
  delete m;

  QueuePointer r(false, 2);
  ASSERT_TRUE(PushMark(r, DRAVEX_MSGTYPE_REQ, 1, 1));
  ASSERT_TRUE(PushMark(r, DRAVEX_MSGTYPE_REQ, 1, 2));
  EXPECT_TRUE(PushMark(r, DRAVEX_MSGTYPE_RESP_NACK, 1, 3));
  EXPECT_TRUE(PushMark(r, DRAVEX_MSGTYPE_SYNC, 1, 4));
  EXPECT_EQ(r->GetLength(), 4);
  EXPECT_EQ(r->GetDropped(), 0u);
}

// A laser scan of n ranges, published with copy.
bool PushScan(QueuePointer& q, double mark, uint32_t n) {
  std::vector<float> ranges(n, 1.0f);
  dravex_laser_data_t scan;
  memset(&scan, 0, sizeof scan);
  scan.ranges_count = n;
  scan.ranges = ranges.data();
  dravex_msghdr_t h = Hdr(DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN);
  h.timestamp = mark;
  Message m(h, &scan, true);
  return q->Push(m);
}

// With a byte bound the oldest data go until the new message fits (a
// message alone always fits); answers never go. One line reports the
// episode, with its count, when a message is taken without loss again.
TEST(QueueBound, ByteBoundDropsOldestDataAndReportsOncePerEpisode) {
  dravex_test::CapturedDiagnostics diag;
  QueuePointer probe(false, 8);
  ASSERT_TRUE(PushScan(probe, 0, 1000));
  size_t one = probe->GetBytes();
  EXPECT_GT(one, 4000u);

  QueuePointer q(false, 1024);
  EXPECT_EQ(q->GetMaxBytes(), 0u);
  q->SetMaxBytes(3 * one);
  for (int i = 1; i <= 3; i++) ASSERT_TRUE(PushScan(q, i, 1000));
  EXPECT_TRUE(PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 1, 99));  // drops scan 1
  for (int i = 4; i <= 8; i++) ASSERT_TRUE(PushScan(q, i, 1000));  // drop 2, 3, 4, 5, 6
  EXPECT_EQ(q->GetDropped(), 6u);
  EXPECT_LE(q->GetBytes(), 3 * one);
  EXPECT_EQ(diag.CountPrefix("error   : tried to push"), 0);  // still overflowing
  // A small message fits without loss: the episode ends with one line.
  ASSERT_TRUE(PushMark(q, DRAVEX_MSGTYPE_DATA, 2, 9));
  EXPECT_EQ(diag.CountPrefix("error   : tried to push"), 1);
  EXPECT_EQ(diag.Count("error   : tried to push 1/1 from 6:0 to a full queue: 6 messages lost\n"), 1);
  EXPECT_EQ(Drain(q), (Seq{{DRAVEX_MSGTYPE_RESP_ACK, 99}, {1, 7}, {1, 8}, {1, 9}}));

  // A second episode is a second line; so is one still open when the queue
  // goes.
  q->SetMaxBytes(0);
  QueuePointer small(false, 1);
  ASSERT_TRUE(PushMark(small, DRAVEX_MSGTYPE_DATA, 1, 1));
  EXPECT_FALSE(PushMark(small, DRAVEX_MSGTYPE_DATA, 1, 2));
  EXPECT_FALSE(PushMark(small, DRAVEX_MSGTYPE_DATA, 1, 3));
  small = QueuePointer();
  EXPECT_EQ(diag.Count("to a full queue: 2 messages lost\n"), 1);
  // One message larger than the bound still goes into an empty queue.
  QueuePointer tiny(false, 8);
  tiny->SetMaxBytes(16);
  EXPECT_TRUE(PushScan(tiny, 1, 1000));
  EXPECT_EQ(tiny->GetLength(), 1);
}

TEST(QueueFilter, HoldsWhatDoesNotMatchInOrder) {
  QueuePointer q(false, 16);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 1);
  PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 2, 2);
  PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 3, 3);
  PushMark(q, DRAVEX_MSGTYPE_CMD, 3, 4);
  q->SetFilter(-1, -1, -1, -1, 4, 3);
  EXPECT_EQ(Drain(q), (Seq{{4, 3}}));
  EXPECT_EQ(q->GetLength(), 3);
  EXPECT_FALSE(q->Empty());
  q->ClearFilter();
  EXPECT_EQ(Drain(q), (Seq{{1, 1}, {4, 2}, {2, 4}}));
  EXPECT_TRUE(q->Empty());
}

TEST(QueueFilter, AllSixFieldsAreCompared) {
  QueuePointer q(false, 16);
  PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 3, 1, 0);
  PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 3, 2, 1);
  q->SetFilter(0x0100007f, 6665, DRAVEX_LASER_CODE, 1, 4, 3);
  EXPECT_EQ(Drain(q), (Seq{{4, 2}}));
  q->SetFilter(0, -1, -1, -1, -1, -1);  // other host: nothing
  EXPECT_EQ(Drain(q), Seq{});
}

TEST(QueuePull, DataWaitsForARequestAndEndsWithOneSync) {
  QueuePointer q(false, 16);
  q->SetPull(true);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 1);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 2, 2);
  PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 1, 3);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 3, 4);
  EXPECT_EQ(Drain(q), (Seq{{4, 3}}));
  q->SetDataRequested(true, false);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 4, 5);  // after the request: next batch
  Seq got = Drain(q);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (std::pair<int, double>{1, 1}));
  EXPECT_EQ(got[1], (std::pair<int, double>{1, 2}));
  EXPECT_EQ(got[2], (std::pair<int, double>{1, 4}));
  EXPECT_EQ(got[3].first, DRAVEX_MSGTYPE_SYNC);
  EXPECT_FALSE(q->GetDataRequested());
  EXPECT_EQ(q->GetLength(), 1);

  // The sync comes right after the batch, ahead of a reply queued meanwhile.
  q->SetDataRequested(true, false);
  Message* d = q->Pop();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetHeader()->timestamp, 5);
  delete d;
  PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 1, 6);
  Message* s = q->Pop();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetHeader()->type, DRAVEX_MSGTYPE_SYNC);
  EXPECT_EQ(s->GetHeader()->subtype, DRAVEX_DRAVEX_SYNC);
  delete s;
  EXPECT_EQ(Drain(q), (Seq{{4, 6}}));
}

TEST(QueuePull, RequestWithNothingQueuedReleasesTheNextData) {
  QueuePointer q(false, 16);
  q->SetPull(true);
  q->SetDataRequested(true, false);
  PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 1, 1);
  EXPECT_EQ(Drain(q), (Seq{{4, 1}}));  // a reply is no data: still waiting
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 2);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 2, 3);
  Seq got = Drain(q);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<int, double>{1, 2}));
  EXPECT_EQ(got[1].first, DRAVEX_MSGTYPE_SYNC);
  EXPECT_EQ(q->GetLength(), 1);  // 3 waits for the next request
}

TEST(QueuePull, ReplacedBatchMessageStaysInTheBatch) {
  QueuePointer q(true, 16);
  q->SetPull(true);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 1);
  q->SetDataRequested(true, false);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 2);  // replaces 1, takes its place in the batch
  Seq got = Drain(q);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<int, double>{1, 2}));
  EXPECT_EQ(got[1].first, DRAVEX_MSGTYPE_SYNC);
}

TEST(QueuePull, SyncCountsRefusedMessages) {
  QueuePointer q(false, 2);
  q->SetPull(true);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 1);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 2, 2);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 3, 3);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 4, 4);
  q->SetDataRequested(true, false);
  Message* m;
  int n = 0;
  while ((m = q->Pop()) && m->GetHeader()->type == DRAVEX_MSGTYPE_DATA) {
    n++;
    delete m;
  }
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(m->GetHeader()->subtype, DRAVEX_DRAVEX_SYNC_OVERFLOW);
  ASSERT_EQ(m->GetDataSize(), sizeof(dravex_device_sync_t));
  EXPECT_EQ(((dravex_device_sync_t*)m->GetPayload())->dropped, 2u);
  delete m;
}

TEST(QueuePull, PushFrontGoesAheadOfQueuedReplies) {
  QueuePointer q(false, 1);
  q->SetPull(true);
  PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 1, 1);
  dravex_msghdr_t h = Hdr(DRAVEX_MSGTYPE_RESP_ACK, 4, DRAVEX_DRAVEX_CODE);
  h.timestamp = 2;
  Message front(h, nullptr, false);
  q->PushFront(front, false);  // past the bound too
  EXPECT_EQ(Drain(q), (Seq{{4, 2}, {4, 1}}));
}

TEST(QueueWait, TimesOutWakesOnPushAndOnDataAvailable) {
  QueuePointer q(false, 16);
  double t0 = dravex_monotonic_seconds();
  EXPECT_FALSE(q->Wait(0.05));
  EXPECT_GE(dravex_monotonic_seconds() - t0, 0.045);

  std::thread pusher([&] { PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 1); });
  EXPECT_TRUE(q->Wait(5));
  pusher.join();
  EXPECT_TRUE(q->Wait(0));  // something is queued: at once
  delete q->Pop();

  std::thread waker([&] { q->DataAvailable(); });
  EXPECT_TRUE(q->Wait(0));  // no limit; woken whether it came before or after
  waker.join();
}

// Leaving pull mode releases held data to a waiter at once; a time-out
// beyond the clock's range waits like a long one instead of overflowing.
TEST(QueueWait, LeavingPullModeWakesAndHugeTimeOutsAreClamped) {
  QueuePointer q(false, 16);
  q->SetPull(true);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 1);
  std::thread t([&] { q->SetPull(false); });
  double t0 = dravex_monotonic_seconds();
  EXPECT_TRUE(q->Wait(5));
  EXPECT_LT(dravex_monotonic_seconds() - t0, 2.0);
  t.join();
  EXPECT_EQ(Drain(q), (Seq{{1, 1}}));
  for (double huge : {1e300, (double)INFINITY}) {
    std::thread p([&] { PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 2); });
    EXPECT_TRUE(q->Wait(huge));
    p.join();
    delete q->Pop();
  }
}

TEST(QueueWait, HeldMessagesDoNotEndAWait) {
  QueuePointer q(false, 16);
  q->SetFilter(-1, -1, -1, -1, 4, -1);
  PushMark(q, DRAVEX_MSGTYPE_DATA, 1, 1);
  EXPECT_FALSE(q->Wait(0.02));
  std::thread t([&] { PushMark(q, DRAVEX_MSGTYPE_RESP_ACK, 1, 2); });
  EXPECT_TRUE(q->Wait(5));
  t.join();
}

TEST(QueueThreads, ManyPushersOnePopperLoseNothingBeyondTheBound) {
  const int kThreads = 8, kEach = 10000;
  QueuePointer q(false, 1024);
  std::atomic<int> accepted{0}, finished{0};
  std::vector<int> last(kThreads, -1);
  int popped = 0;
  bool in_order = true;

  std::thread popper([&] {
    for (;;) {
      Message* m = q->Pop();
      if (!m) {
        if (finished.load() == kThreads && q->Empty()) break;
        q->Wait(0.01);
        continue;
      }
      int who = m->GetHeader()->addr.index;
      int seq = (int)m->GetHeader()->seq;
      if (seq <= last[who]) in_order = false;
      last[who] = seq;
      popped++;
      delete m;
    }
  });
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; t++) {
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        dravex_msghdr_t h = Hdr(DRAVEX_MSGTYPE_DATA, 1, DRAVEX_LASER_CODE, (uint16_t)t);
        h.seq = (uint32_t)i;
        Message m(h, nullptr, false);
        if (q->Push(m)) accepted++;
      }
      finished++;
    });
  }
  for (auto& p : pushers) p.join();
  popper.join();
  EXPECT_EQ(popped, accepted.load());
  EXPECT_EQ((uint64_t)accepted.load() + q->GetDropped(), (uint64_t)kThreads * kEach);
  EXPECT_TRUE(in_order);
  printf("accepted %d of %d\n", accepted.load(), kThreads * kEach);
}

TEST(QueuePointer, SharesAndComparesWithNull) {
  QueuePointer none;
  EXPECT_TRUE(none == NULL);
  QueuePointer a(false, 4);
  EXPECT_TRUE(a != NULL);
  QueuePointer b = a;
  EXPECT_TRUE(a == b);
  PushMark(b, DRAVEX_MSGTYPE_DATA, 1, 1);
  EXPECT_EQ(a->GetLength(), 1);
  QueuePointer c(false, 4);
  EXPECT_TRUE(a != c);
  a->Clear();
}

}  // namespace
