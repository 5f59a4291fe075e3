// A stand-in for the input or target device of a composition driver: a
// driver without thread that provides one device of a given interface,
// records every request and command it gets, answers each request subtype as
// the test says, and publishes what the test hands it.
//
//   h.Register("scriptedlaser", dravex_test::ScriptedDevice::Factory<DRAVEX_LASER_CODE>);
//   ... provides = [laser:0] ...
//   auto* laser = h.GetDriverAs<dravex_test::ScriptedDevice>(h.Addr(DRAVEX_LASER_CODE, 0));
//   laser->AckWith(DRAVEX_LASER_REQ_GET_CONFIG, &config);
//   laser->Hold(DRAVEX_LASER_REQ_SET_CONFIG);  // answered later with Release
//
// A request subtype without a rule is refused; commands are only recorded.
// Everything runs in the thread that updates the drivers (the test's,
// through the harness).
#ifndef DRAVEX_TEST_SCRIPTED_DEVICE_H
#define DRAVEX_TEST_SCRIPTED_DEVICE_H

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dravex/driver.h"
#include "dravex/message.h"
#include "dravex_test/harness.h"

class ConfigFile;

namespace dravex_test {

class ScriptedDevice : public Driver {
 public:
  ScriptedDevice(ConfigFile* cf, int section, int interf);

  template <int Interf>
  static Driver* Factory(ConfigFile* cf, int section) {
    return new ScriptedDevice(cf, section, Interf);
  }

  // How requests of a subtype are answered from now on.
  void AckWith(uint8_t subtype, void* body);  // a copy of body
  void AckEcho(uint8_t subtype);              // the request's own body
  void AckEmpty(uint8_t subtype);             // no body
  void Refuse(uint8_t subtype);
  void Hold(uint8_t subtype);                 // no answer until Release

  // Answers the oldest held request (of that subtype, when one is given):
  // type 4 or 6, with body or none.
  bool Release(uint8_t type, void* body = nullptr, int subtype = -1);
  size_t HeldCount() const { return held_.size(); }

  // The requests received so far, oldest first.
  const std::vector<std::unique_ptr<Message>>& Requests() const { return requests_; }
  // Those of one subtype.
  std::vector<Message*> Requests(uint8_t subtype) const;
  void ClearRequests() { requests_.clear(); }

  // The commands received so far (header and body), oldest first.
  const std::vector<std::unique_ptr<Message>>& Commands() const { return commands_; }
  // Those of one subtype.
  std::vector<Message*> Commands(uint8_t subtype) const;
  void ClearCommands() { commands_.clear(); }

  // Data of the provided device to its subscribers.
  void PublishData(uint8_t subtype, void* body);

  // From now on subscriptions are refused (true) or taken (false).
  void RefuseSubscriptions(bool refuse) { refuse_subscriptions_ = refuse; }
  // An opaque device that answers: each opaque command (subtype 1) is
  // recorded and handed to answer, and the bytes it returns (when any) are
  // published as opaque data. An empty function answers nothing.
  using CommandAnswer = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& command)>;
  void AnswerCommands(CommandAnswer answer) { answer_ = std::move(answer); }

  // The driver's subscription count; safe while other threads subscribe.
  int Subscriptions();

  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  int Subscribe(QueuePointer& queue, dravex_devaddr_t addr) override;
  using Driver::Subscribe;

 private:
  enum Mode { kAckWith, kAckEcho, kAckEmpty, kRefuse, kHold };
  struct Rule {
    Mode mode;
    std::shared_ptr<Message> body;  // kAckWith
  };
  std::map<uint8_t, Rule> rules_;
  std::vector<std::unique_ptr<Message>> requests_;
  std::vector<std::unique_ptr<Message>> commands_;
  std::deque<std::unique_ptr<Message>> held_;
  std::atomic<bool> refuse_subscriptions_{false};
  CommandAnswer answer_;
};

// Runs the harness's drivers without thread (scripted devices answer only
// then) until pred holds; false after timeout seconds.
bool RunUntil(DriverHarness& h, const std::function<bool()>& pred, double timeout = 5.0);

// How often a fresh harness printed error when it refused config, the
// drivers it names registered by register_drivers; -1 when the
// configuration was accepted. For tables of refused settings: a device the
// drivers require and none of them provides gets a scripted stand-in, so the
// drivers' own checks are reached.
int RefusalCount(const std::function<void()>& register_drivers, const std::string& config,
                 const std::string& error);

// How often "error   : attempt to subscribe to self" was printed once a
// client subscribed to interf:index, the device of the driver that factory
// makes from block: a driver block that requires its own device, never
// checked as a whole (a configuration refuses such a cycle at load time),
// whose other required devices get scripted stand-ins. -1 when the driver
// cannot be made.
int SelfSubscriptionErrors(DriverInitFn factory, const std::string& block, uint16_t interf,
                           uint16_t index);

}  // namespace dravex_test

#endif
