/*
 * Runs drivers inside the test's own process and plays a client to them through a message queue.
 * The harness sets up the global tables, takes driver factories and loads configuration text; a
 * client then subscribes its queue to devices and names the same queue as sender in what it puts
 * to them. Reading goes through Find, which updates the drivers in the calling thread and sets
 * messages that do not match aside in kept_, where later reads look first.
 */
#include "dravex_test/harness.h"

#include <arpa/inet.h>
#include <string.h>

#include "dravex/clock.h"
#include "dravex/xdr.h"

namespace dravex_test {

// ---------------------------------------------------------------------------
// DriverHarness

DriverHarness::DriverHarness() {
  dravex_globals_init();
  itable_init();
  dravexxdr_ftable_init();
  if (hostname_to_packedaddr(&localhost_, "localhost") != 0)
    localhost_ = htonl(INADDR_LOOPBACK);
}

DriverHarness::~DriverHarness() {
  dravex_globals_fini();
  // Cleared after the globals' teardown, so the ConfigFile objects outlive whatever is torn down
  // there.
  configs_.clear();
}

void DriverHarness::Register(const char* name, DriverInitFn factory) {
  driverTable->AddDriver(name, factory);
}

bool DriverHarness::Configure(const std::string& text, const char* default_host,
                              unsigned default_port) {
  // Stored before parsing, so the ConfigFile stays alive until the harness goes, even when a later
  // step fails.
  configs_.emplace_back(new ConfigFile(default_host, default_port));
  ConfigFile* cf = configs_.back().get();
  return cf->LoadText(text.c_str(), "<test>") && cf->ParseAllInterfaces() &&
         cf->ParseAllDrivers();
}

dravex_devaddr_t DriverHarness::Addr(uint16_t interf, uint16_t index, uint32_t port) const {
  dravex_devaddr_t a;
  memset(&a, 0, sizeof a);
  a.host = localhost_;
  a.robot = port;
  a.interf = interf;
  a.index = index;
  return a;
}

Device* DriverHarness::GetDevice(dravex_devaddr_t addr) {
  return deviceTable->GetDevice(addr, false);
}

Driver* DriverHarness::GetDriver(dravex_devaddr_t addr) {
  Device* d = GetDevice(addr);
  return d ? d->driver : nullptr;
}

void DriverHarness::Update() { deviceTable->UpdateDevices(); }

// ---------------------------------------------------------------------------
// TestClient

TestClient::TestClient(DriverHarness& h, bool replace, size_t maxlen)
    : h_(h), queue_(replace, maxlen) {}

// Unsubscribing comes first, while queue_ still exists and before it is emptied.
TestClient::~TestClient() {
  UnsubscribeAll();
  kept_.clear();
  queue_->Clear();
}

int TestClient::Subscribe(dravex_devaddr_t addr) {
  Device* d = h_.GetDevice(addr);
  if (!d) return -1;
  int r = d->Subscribe(queue_);
  // Only successful subscriptions are recorded; an address subscribed twice is listed twice.
  if (r == 0) subscribed_.push_back(addr);
  return r;
}

// Ends even if a device is gone, because Unsubscribe erases the entry whether or not the lookup
// succeeds.
void TestClient::UnsubscribeAll() {
  while (!subscribed_.empty()) Unsubscribe(subscribed_.back());
}

int TestClient::Unsubscribe(dravex_devaddr_t addr) {
  Device* d = h_.GetDevice(addr);
  for (auto it = subscribed_.begin(); it != subscribed_.end(); ++it) {
    if (Device::MatchDeviceAddress(*it, addr)) {
      subscribed_.erase(it);
      // One entry per call, and the erase has invalidated the iterator.
      break;
    }
  }
  return d ? d->Unsubscribe(queue_) : -1;
}

void TestClient::Put(dravex_devaddr_t addr, uint8_t type, uint8_t subtype, void* body,
                     size_t len) {
  Device* d = h_.GetDevice(addr);
  // Without a device the message is dropped silently; a Request then shows it only by timing out.
  if (d) d->PutMsg(queue_, type, subtype, body, len, nullptr);
}

void TestClient::Command(dravex_devaddr_t addr, uint8_t subtype, void* body, size_t len) {
  Put(addr, DRAVEX_MSGTYPE_CMD, subtype, body, len);
}

void TestClient::SendRequest(dravex_devaddr_t addr, uint8_t subtype, void* body,
                             size_t len) {
  Put(addr, DRAVEX_MSGTYPE_REQ, subtype, body, len);
}

// Returns an ACK or a NACK, so callers check the type; null means timeout. Replies are paired by
// subtype and address alone, so keep one such request outstanding at a time.
MessagePtr TestClient::Request(dravex_devaddr_t addr, uint8_t subtype, void* body,
                               size_t len, double timeout) {
  SendRequest(addr, subtype, body, len);
  return Find(
      [&](Message* m) {
        dravex_msghdr_t* hh = m->GetHeader();
        return (hh->type == DRAVEX_MSGTYPE_RESP_ACK || hh->type == DRAVEX_MSGTYPE_RESP_NACK) &&
               hh->subtype == subtype && Device::MatchDeviceAddress(hh->addr, addr);
      },
      timeout);
}

MessagePtr TestClient::WaitFor(int type, int subtype, double timeout) {
  return Find([&](Message* m) { return Message::MatchMessage(m->GetHeader(), type, subtype); },
              timeout);
}

MessagePtr TestClient::WaitFor(int type, int subtype, dravex_devaddr_t from,
                               double timeout) {
  return Find(
      [&](Message* m) {
        return Message::MatchMessage(m->GetHeader(), type, subtype) &&
               Device::MatchDeviceAddress(m->GetHeader()->addr, from);
      },
      timeout);
}

MessagePtr TestClient::Find(const std::function<bool(Message*)>& matches, double timeout) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (matches(it->get())) {
      MessagePtr m = std::move(*it);
      kept_.erase(it);
      return m;
    }
  }
  // Even a timeout of 0 gets one update and one pass over the queue.
  double end = dravex_monotonic_seconds() + timeout;
  for (;;) {
    // The drivers without a thread run only when the main loop does.
    h_.Update();
    while (Message* raw = queue_->Pop()) {
      MessagePtr m(raw);
      if (matches(m.get())) return m;
      kept_.push_back(std::move(m));
    }
    double left = end - dravex_monotonic_seconds();
    if (left <= 0) return nullptr;
    // Waits are capped at 2 ms so that Update runs again soon: with 5 ms left it waits up to 2 ms,
    // with 1 ms left up to 1 ms.
    queue_->Wait(left < 0.002 ? left : 0.002);
  }
}

// Kept messages left the queue earlier, so putting them first preserves arrival order.
std::vector<MessagePtr> TestClient::Drain() {
  h_.Update();
  std::vector<MessagePtr> out;
  for (auto& m : kept_) out.push_back(std::move(m));
  // The moved-from pointers are null, and a later Find would pass them to its matcher.
  kept_.clear();
  while (Message* raw = queue_->Pop()) out.emplace_back(raw);
  return out;
}

bool TestClient::NothingArrives(int type, int subtype, double within) {
  for (const MessagePtr& k : kept_)
    if (Message::MatchMessage(k->GetHeader(), type, subtype)) return false;
  // Anything found now is newer than every kept message.
  MessagePtr m = WaitFor(type, subtype, within);
  if (!m) return true;
  // Put back so that a later read still finds it; Find has already kept the messages that came
  // before it, so the order holds.
  kept_.push_back(std::move(m));
  return false;
}

}  // namespace dravex_test
