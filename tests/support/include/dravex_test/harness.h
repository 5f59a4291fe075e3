// The in-process driver harness: the process globals, a configuration
// given as text, the drivers it names, and test clients whose queues
// subscribe to devices, send commands and requests, and wait for messages.
//
//   dravex_test::DriverHarness h;
//   h.Register("mydriver", MyDriver_Init);
//   ASSERT_TRUE(h.Configure("driver {\n"
//                           "  name = mydriver\n"
//                           "  provides = [laser:0]\n"
//                           "}\n"));
//   dravex_test::TestClient c(h);
//   ASSERT_EQ(c.Subscribe(h.Addr(DRAVEX_LASER_CODE, 0)), 0);
//   auto data = c.WaitFor(DRAVEX_MSGTYPE_DATA, 1);
//
// While a client waits, the harness runs the drivers that have no thread
// (the server's main loop does that), so both kinds of driver can be tested
// the same way.
#ifndef DRAVEX_TEST_HARNESS_H
#define DRAVEX_TEST_HARNESS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/drivertable.h"
#include "dravex/globals.h"
#include "dravex/message.h"

namespace dravex_test {

using MessagePtr = std::unique_ptr<Message>;

class DriverHarness {
 public:
  // Creates the process globals (with the driver and device tables). Drivers
  // are registered by the test: Register, or a driver's own <name>_Register
  // with driverTable.
  DriverHarness();
  // Stops and deletes every driver, then the globals and the configuration.
  ~DriverHarness();
  DriverHarness(const DriverHarness&) = delete;
  DriverHarness& operator=(const DriverHarness&) = delete;

  void Register(const char* name, DriverInitFn factory);
  // Parses the text and makes its interfaces and drivers; false when any
  // step fails. Each call adds to what earlier calls made; every
  // configuration lives as long as the harness (drivers keep its texts).
  bool Configure(const std::string& text, const char* default_host = "localhost",
                 unsigned default_port = DRAVEX_PORTNUM);
  // The configuration of the last Configure.
  ConfigFile* Config() { return configs_.empty() ? nullptr : configs_.back().get(); }

  // The address a configuration entry "<interf>:<index>" gets with the
  // default host and port.
  dravex_devaddr_t Addr(uint16_t interf, uint16_t index = 0,
                        uint32_t port = DRAVEX_PORTNUM) const;
  Device* GetDevice(dravex_devaddr_t addr);
  Driver* GetDriver(dravex_devaddr_t addr);
  template <class T>
  T* GetDriverAs(dravex_devaddr_t addr) {
    return dynamic_cast<T*>(GetDriver(addr));
  }

  // One cycle of the main loop's device update.
  void Update();

 private:
  std::vector<std::unique_ptr<ConfigFile>> configs_;
  uint32_t localhost_ = 0;
};

// A client of the devices: one queue, as a transport's connection has.
class TestClient {
 public:
  explicit TestClient(DriverHarness& h, bool replace = false, size_t maxlen = 1024);
  // Unsubscribes what is still subscribed.
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  int Subscribe(dravex_devaddr_t addr);
  int Unsubscribe(dravex_devaddr_t addr);
  // Everything still subscribed.
  void UnsubscribeAll();

  // A command (type 2) with body (NULL: none), copied.
  void Command(dravex_devaddr_t addr, uint8_t subtype, void* body = nullptr,
               size_t len = 0);
  // A request (type 3) whose answer comes to this client's queue.
  void SendRequest(dravex_devaddr_t addr, uint8_t subtype, void* body = nullptr,
                   size_t len = 0);
  // Sends a request and waits for its acknowledgement or refusal (same
  // address and subtype); NULL after the time-out. Other messages stay
  // queued for later waits.
  MessagePtr Request(dravex_devaddr_t addr, uint8_t subtype, void* body = nullptr,
                     size_t len = 0, double timeout = 5.0);

  // The next message of that type and subtype (-1: any), from addr when
  // given; NULL after the time-out. Messages passed over are kept, in order,
  // for later waits.
  MessagePtr WaitFor(int type, int subtype, double timeout = 5.0);
  MessagePtr WaitFor(int type, int subtype, dravex_devaddr_t from,
                     double timeout = 5.0);
  // Everything that arrived so far (kept messages first), in order.
  std::vector<MessagePtr> Drain();
  // Nothing of that kind arrives within the time (a short, bounded look).
  bool NothingArrives(int type, int subtype, double within = 0.2);

  QueuePointer& Queue() { return queue_; }

 private:
  MessagePtr Find(const std::function<bool(Message*)>& matches, double timeout);
  void Put(dravex_devaddr_t addr, uint8_t type, uint8_t subtype, void* body, size_t len);

  DriverHarness& h_;
  QueuePointer queue_;
  std::vector<MessagePtr> kept_;
  std::vector<dravex_devaddr_t> subscribed_;
};

}  // namespace dravex_test

#endif
