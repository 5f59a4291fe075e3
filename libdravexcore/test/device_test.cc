/*
 * Tests devices, the device table and the driver base with a probe driver that counts the calls it
 * gets. A fixture test runs between dravex_globals_init and dravex_globals_fini: it creates
 * drivers on the heap, which enter their devices in the global deviceTable, and looks those
 * devices up by address. A message put to a device waits until the table is updated or a pending
 * request runs the driver, and then reaches ProcessMessage. The probe's counters and the messages
 * in the caller's QueuePointer show the outcome.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/filewatcher.h"
#include "dravex/globals.h"

namespace {

dravex_devaddr_t Addr(uint16_t interf, uint16_t index, uint32_t host = 0x0100007f) {
  dravex_devaddr_t a;
  memset(&a, 0, sizeof a);
  a.host = host;
  a.robot = 6665;
  a.interf = interf;
  a.index = index;
  return a;
}

// A driver without thread that provides the given devices. Requests:
// subtype 1 is acknowledged with the request's body, 2 refused, 3 never
// answered. Commands are recorded.
class ProbeDriver : public Driver {
 public:
  // A constructor cannot return a result, so a refused address is kept as error -1 and the creator
  // has to check GetError.
  explicit ProbeDriver(std::vector<dravex_devaddr_t> addrs, bool fail = false)
      : Driver(nullptr, 0, false, 64) {
    for (const dravex_devaddr_t& a : addrs)
      if (AddInterface(a) != 0) SetError(-1);
    // A derived constructor that fails after its devices were entered.
    if (fail) SetError(-1);
  }
  // Counts attempts, not successes: a failing setup_result still raises setups.
  int Setup() override {
    setups++;
    return setup_result;
  }
  // Also counts through a pointer into the test, because the probe's own counters are gone once
  // the table has deleted it.
  int Shutdown() override {
    shutdowns++;
    if (shutdown_log) (*shutdown_log)++;
    return 0;
  }
  ~ProbeDriver() override {
    if (delete_log) (*delete_log)++;
  }
  void Update() override {
    updates++;
    Driver::Update();
  }
  // A return of 0 means handled and -1 unhandled. Subtype 3 returns 0 without publishing, so the
  // requester gets neither an answer nor a refusal and runs into its time-out.
  int ProcessMessage(QueuePointer& q, dravex_msghdr_t* hdr, void* data) override {
    if (hdr->type == DRAVEX_MSGTYPE_CMD) {
      last_cmd = *hdr;
      commands++;
      return 0;
    }
    if (hdr->type != DRAVEX_MSGTYPE_REQ) return -1;
    switch (hdr->subtype) {
      case 1:
        // The length is passed as 0, so the size has to come from the message type; the
        // main-thread request test expects sizeof(dravex_laser_geom_t) on the reply.
        Publish(hdr->addr, q, DRAVEX_MSGTYPE_RESP_ACK, 1, data, 0, nullptr, true);
        return 0;
      case 2:
        Publish(hdr->addr, q, DRAVEX_MSGTYPE_RESP_NACK, 2);
        return 0;
      case 3:
        return 0;
    }
    return -1;
  }

  // Atomic because one test updates the driver from a second thread.
  std::atomic<int> setups{0}, shutdowns{0}, updates{0}, commands{0};
  int setup_result = 0;
  dravex_msghdr_t last_cmd{};
  int* shutdown_log = nullptr;
  int* delete_log = nullptr;
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { dravex_globals_init(); }
  void TearDown() override { dravex_globals_fini(); }
  ProbeDriver* Make(std::vector<dravex_devaddr_t> addrs) {
    auto* d = new ProbeDriver(addrs);
    EXPECT_EQ(d->GetError(), 0);
    return d;  // the device table owns it
  }
};

// Host 0 stands for loopback on either side, but not for another host such as 10.0.0.1. Port,
// interface and index must be equal.
TEST(DeviceAddress, MatchDeviceAddress) {
  const uint32_t lo = htonl(INADDR_LOOPBACK), other = htonl(0x0a000001);
  struct Case {
    dravex_devaddr_t a, b;
    bool match;
  } cases[] = {
      {Addr(6, 0, lo), Addr(6, 0, lo), true},
      {Addr(6, 0, 0), Addr(6, 0, lo), true},
      {Addr(6, 0, lo), Addr(6, 0, 0), true},
      {Addr(6, 0, 0), Addr(6, 0, other), false},
      {Addr(6, 0, lo), Addr(6, 1, lo), false},
      {Addr(6, 0, lo), Addr(4, 0, lo), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Device::MatchDeviceAddress(c.a, c.b), c.match);
  dravex_devaddr_t port = Addr(6, 0);
  port.robot = 6666;
  EXPECT_FALSE(Device::MatchDeviceAddress(Addr(6, 0), port));
}

// Setup belongs to the first subscription and Shutdown to the last. Queue a goes from one
// subscription to two, then back to one (shutdowns still 0) and to none (shutdowns 1); a further
// Unsubscribe returns -1 and must not shut down again.
TEST_F(DeviceTest, OnlyASubscribedQueueCanUnsubscribe) {
  ProbeDriver* d = Make({Addr(6, 0)});
  Device* dev = deviceTable->GetDevice(Addr(6, 0), false);
  ASSERT_NE(dev, nullptr);
  QueuePointer a(false, 8), b(false, 8), none;
  ASSERT_EQ(dev->Subscribe(a), 0);
  EXPECT_EQ(d->setups, 1);

  EXPECT_EQ(dev->Unsubscribe(b), -1);     // never subscribed
  EXPECT_EQ(dev->Unsubscribe(none), -1);
  EXPECT_EQ(d->shutdowns, 0);
  EXPECT_TRUE(d->HasSubscriptions());

  // Two subscriptions of one queue count twice and are given up one by one.
  ASSERT_EQ(dev->Subscribe(a), 0);
  EXPECT_EQ(dev->Unsubscribe(a), 0);
  EXPECT_EQ(d->shutdowns, 0);
  EXPECT_EQ(dev->Unsubscribe(a), 0);
  EXPECT_EQ(d->shutdowns, 1);
  EXPECT_EQ(dev->Unsubscribe(a), -1);
  EXPECT_EQ(d->shutdowns, 1);
}

TEST_F(DeviceTest, FailedSetupKeepsNoSubscriber) {
  ProbeDriver* d = Make({Addr(6, 0)});
  d->setup_result = -3;
  Device* dev = deviceTable->GetDevice(Addr(6, 0), false);
  QueuePointer q(false, 8);
  EXPECT_EQ(dev->Subscribe(q), -3);
  // A failed Setup must leave no queue in the device's array, which is why the Unsubscribe below
  // has nothing to give up.
  for (unsigned i = 0; i < dev->len; i++) EXPECT_TRUE(dev->queues[i] == NULL);
  EXPECT_EQ(dev->Unsubscribe(q), -1);
  d->setup_result = 0;
  EXPECT_EQ(dev->Subscribe(q), 0);  // Setup runs again
  EXPECT_EQ(d->setups, 2);
}

TEST_F(DeviceTest, FailedDriverLeavesNoDevice) {
  auto* ok = Make({Addr(6, 0)});
  (void)ok;
  auto* bad = new ProbeDriver({Addr(6, 1), Addr(5, 0)}, true);
  ASSERT_NE(bad->GetError(), 0);
  // One device from ok and two from bad: the error does not keep devices out of the table, so
  // deleting the driver has to take them out.
  EXPECT_EQ(deviceTable->Size(), 3);
  delete bad;  // as the creator of a failed driver does
  EXPECT_EQ(deviceTable->Size(), 1);
  EXPECT_EQ(deviceTable->GetDevice(Addr(6, 1), false), nullptr);
  EXPECT_EQ(deviceTable->GetDevice(Addr(5, 0), false), nullptr);
  EXPECT_NE(deviceTable->GetDevice(Addr(6, 0), false), nullptr);
  // A taken address is refused.
  auto* dup = new ProbeDriver({Addr(6, 0, 0)});
  // Host 0 matches the loopback host of the device already entered, so this counts as the same
  // address. Deleting dup must leave the first driver's device alone, hence size 1 below.
  EXPECT_NE(dup->GetError(), 0);
  delete dup;
  EXPECT_EQ(deviceTable->Size(), 1);
}

TEST_F(DeviceTest, PutMsgReachesTheDriverAddressedToTheDevice) {
  ProbeDriver* d = Make({Addr(6, 0), Addr(6, 1)});
  Device* dev = deviceTable->GetDevice(Addr(6, 1), false);
  QueuePointer reply(false, 8);
  dravex_msghdr_t h;
  memset(&h, 0, sizeof h);
  h.addr = Addr(44, 7);  // as a relaying driver passes a client's header on
  h.type = DRAVEX_MSGTYPE_CMD;
  h.subtype = 4;
  h.timestamp = 12.5;
  // The header still says 44:7. PutMsg has to replace that address with the device's own 6:1 while
  // keeping subtype and timestamp.
  dev->PutMsg(reply, &h, nullptr, true);
  deviceTable->UpdateDevices();
  ASSERT_EQ(d->commands, 1);
  EXPECT_TRUE(Device::MatchDeviceAddress(d->last_cmd.addr, Addr(6, 1)));
  EXPECT_EQ(d->last_cmd.subtype, 4);
  EXPECT_EQ(d->last_cmd.timestamp, 12.5);
  // One update per driver, not per device.
  EXPECT_EQ(d->updates, 1);
}

TEST_F(DeviceTest, RequestFromTheMainThreadRunsAMainLoopDriver) {
  Make({Addr(6, 0)});
  Device* dev = deviceTable->GetDevice(Addr(6, 0), false);
  QueuePointer mine(false, 8);
  // Something already queued for the caller is not consumed by the request.
  dravex_msghdr_t h;
  memset(&h, 0, sizeof h);
  h.type = DRAVEX_MSGTYPE_DATA;
  Message other(h, nullptr, false);
  mine->Push(other);

  dravex_laser_geom_t body;
  memset(&body, 0, sizeof body);
  body.size.width = 0.25;
  std::unique_ptr<Message> ack(
      dev->Request(mine, DRAVEX_MSGTYPE_REQ, 1, &body, sizeof body, nullptr, false));
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ack->GetHeader()->type, DRAVEX_MSGTYPE_RESP_ACK);
  ASSERT_EQ(ack->GetDataSize(), sizeof(dravex_laser_geom_t));
  EXPECT_EQ(((dravex_laser_geom_t*)ack->GetPayload())->size.width, 0.25);
  EXPECT_EQ(dev->Request(mine, DRAVEX_MSGTYPE_REQ, 2, nullptr, 0, nullptr, false), nullptr);
  // The refusal came back as NULL, and the message pushed beforehand is still the one left in the
  // queue.
  EXPECT_EQ(mine->GetLength(), 1);
}

TEST_F(DeviceTest, RequestFromAnotherThreadWhileTheMainLoopRuns) {
  Make({Addr(6, 0)});
  Device* dev = deviceTable->GetDevice(Addr(6, 0), false);
  std::atomic<bool> stop{false};
  // Plays the server's main loop. The requests below pass true at the end and just wait, so their
  // answers depend on this thread calling UpdateDevices.
  std::thread main_loop([&] {
    while (!stop) {
      fileWatcher->Wait(0.001);
      deviceTable->UpdateDevices();
    }
  });
  QueuePointer mine(false, 8);
  std::unique_ptr<Message> ack(dev->Request(mine, DRAVEX_MSGTYPE_REQ, 1, nullptr, 0, nullptr, true));
  // Checks made while main_loop runs must be EXPECT: a failing ASSERT would return early and
  // destroy a joinable std::thread, which ends the process.
  EXPECT_NE(ack, nullptr);
  // Never answered: NULL after the time-out, not a hang.
  double t0 = dravex_monotonic_seconds();
  EXPECT_EQ(dev->Request(mine, DRAVEX_MSGTYPE_REQ, 3, nullptr, 0, nullptr, true), nullptr);
  EXPECT_GE(dravex_monotonic_seconds() - t0, DRAVEX_REQUEST_TIMEOUT - 0.1);
  // Must come before join, or the loop never ends.
  stop = true;
  main_loop.join();
}

// Counts its calls through arg and returns a driver without devices, so the device for the asked
// address has to be entered by the table.
Driver* MakeRemote(dravex_devaddr_t, void* arg) {
  (*(int*)arg)++;
  return new ProbeDriver({});
}

TEST_F(DeviceTest, UnknownAddressGoesToTheRemoteFactoryOnlyWhenAsked) {
  int made = 0;
  deviceTable->SetRemoteDriverFn(MakeRemote, &made);
  dravex_devaddr_t far = Addr(6, 0, htonl(0x0a000002));
  EXPECT_EQ(deviceTable->GetDevice(far, false), nullptr);
  EXPECT_EQ(made, 0);
  Device* dev = deviceTable->GetDevice(far, true);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_STREQ(dev->driver_name, "remote");
  // The second lookup finds the device entered by the first, so the factory is not called again.
  EXPECT_EQ(deviceTable->GetDevice(far, true), dev);
  EXPECT_EQ(made, 1);

  // This server's own host and port are never reached as a remote server,
  // nor is a remote server's port taken for this server's.
  Make({Addr(6, 0)});
  // No device 40:3 was entered: host and port decide, not interface or index.
  EXPECT_TRUE(deviceTable->IsOwnAddress(Addr(40, 3)));
  EXPECT_TRUE(deviceTable->IsOwnAddress(Addr(40, 3, 0)));
  EXPECT_FALSE(deviceTable->IsOwnAddress(far));
  EXPECT_EQ(deviceTable->GetDevice(Addr(40, 3), true), nullptr);
  EXPECT_EQ(made, 1);
  dravex_devaddr_t other_port = Addr(6, 0);
  other_port.robot = 6666;
  EXPECT_NE(deviceTable->GetDevice(other_port, true), nullptr);
  EXPECT_EQ(made, 2);
}

TEST_F(DeviceTest, AlwaysonDriversAreStartedAndStoppedOnce) {
  ProbeDriver* a = Make({Addr(6, 0)});
  ProbeDriver* b = Make({Addr(6, 1)});
  a->alwayson = true;
  EXPECT_EQ(deviceTable->StartAlwaysonDrivers(), 0);
  EXPECT_EQ(a->setups, 1);
  EXPECT_EQ(b->setups, 0);
  EXPECT_EQ(deviceTable->StopAlwaysonDrivers(), 0);
  EXPECT_EQ(a->shutdowns, 1);
  // A second stop finds the driver already stopped and must not call Shutdown again.
  EXPECT_EQ(deviceTable->StopAlwaysonDrivers(), 0);
  EXPECT_EQ(a->shutdowns, 1);
}

TEST_F(DeviceTest, ReleasingTheTableStopsAndDeletesEachDriverOnce) {
  int shutdowns = 0, deleted = 0;
  ProbeDriver* d = Make({Addr(6, 0), Addr(6, 1)});
  d->shutdown_log = &shutdowns;
  d->delete_log = &deleted;
  QueuePointer q(false, 8);
  // Subscribing through the second device sets the driver up, so releasing the table owes it one
  // Shutdown although it has two devices.
  ASSERT_EQ(deviceTable->GetDevice(Addr(6, 1), false)->Subscribe(q), 0);
  dravex_globals_fini();
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(deleted, 1);
  // TearDown releases the globals once more, so they must exist again by then.
  dravex_globals_init();
}

}  // namespace
