#include "dravex_test/scripted_device.h"

#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/dravex.h"

#include "dravex_test/diagnostics.h"
#include "dravex_test/wait.h"

namespace dravex_test {

ScriptedDevice::ScriptedDevice(ConfigFile* cf, int section, int interf)
    : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, interf) {}

// The body is wrapped in a Message that the rule keeps, since it is sent again for each later
// request of this subtype. Like the setters below, this replaces an earlier rule for the subtype.
void ScriptedDevice::AckWith(uint8_t subtype, void* body) {
  dravex_msghdr_t h;
  memset(&h, 0, sizeof h);
  h.addr = provided_addr;
  h.type = DRAVEX_MSGTYPE_RESP_ACK;
  h.subtype = subtype;
  rules_[subtype] = Rule{kAckWith, std::make_shared<Message>(h, body, true)};
}

void ScriptedDevice::AckEcho(uint8_t subtype) { rules_[subtype] = Rule{kAckEcho, nullptr}; }
void ScriptedDevice::AckEmpty(uint8_t subtype) { rules_[subtype] = Rule{kAckEmpty, nullptr}; }
void ScriptedDevice::Refuse(uint8_t subtype) { rules_[subtype] = Rule{kRefuse, nullptr}; }
void ScriptedDevice::Hold(uint8_t subtype) { rules_[subtype] = Rule{kHold, nullptr}; }

// Answers the oldest held request with the given subtype, or simply the oldest if subtype is
// negative. Returns false if none matches. The reply goes to the requester's own queue under the
// request's address and subtype.
bool ScriptedDevice::Release(uint8_t type, void* body, int subtype) {
  auto it = held_.begin();
  while (it != held_.end() && subtype >= 0 && (*it)->GetHeader()->subtype != subtype) ++it;
  if (it == held_.end()) return false;
  // Moved out before the erase, so that the header and queue used below stay alive until the reply
  // is published.
  std::unique_ptr<Message> m = std::move(*it);
  held_.erase(it);
  dravex_msghdr_t* h = m->GetHeader();
  Publish(h->addr, m->Queue, type, h->subtype, body);
  return true;
}

static std::vector<Message*> OfSubtype(const std::vector<std::unique_ptr<Message>>& all,
                                       uint8_t subtype) {
  std::vector<Message*> out;
  for (const auto& m : all)
    if (m->GetHeader()->subtype == subtype) out.push_back(m.get());
  return out;
}

// The pointers still belong to the device and must not be deleted or kept beyond its life.
std::vector<Message*> ScriptedDevice::Requests(uint8_t subtype) const {
  return OfSubtype(requests_, subtype);
}

std::vector<Message*> ScriptedDevice::Commands(uint8_t subtype) const {
  return OfSubtype(commands_, subtype);
}

int ScriptedDevice::Subscribe(QueuePointer& queue, dravex_devaddr_t addr) {
  // Turned away before the base class sees the subscription.
  if (refuse_subscriptions_) return -1;
  return Driver::Subscribe(queue, addr);
}

int ScriptedDevice::Subscriptions() {
  SubscriptionLock();
  int n = subscription_count;
  SubscriptionUnlock();
  return n;
}

void ScriptedDevice::PublishData(uint8_t subtype, void* body) {
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, subtype, body);
}

int ScriptedDevice::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                                   void* data) {
  if (hdr->type == DRAVEX_MSGTYPE_CMD) {
    commands_.emplace_back(new Message(*hdr, data, reply_queue, true));
    auto* cmd = static_cast<dravex_opaque_data_t*>(data);
    // An opaque data command can trigger an answer like that of a serial device. The size is
    // checked before the struct's fields are read, and an empty result means no reply.
    if (answer_ && hdr->addr.interf == DRAVEX_OPAQUE_CODE &&
        hdr->subtype == DRAVEX_OPAQUE_CMD_DATA && cmd && hdr->size >= sizeof *cmd) {
      std::vector<uint8_t> bytes = answer_(std::vector<uint8_t>(cmd->data, cmd->data + cmd->data_count));
      if (!bytes.empty()) {
        // reply only points into bytes, so it has to be published before that vector goes out of
        // scope.
        dravex_opaque_data_t reply{(uint32_t)bytes.size(), bytes.data()};
        PublishData(DRAVEX_OPAQUE_DATA_STATE, &reply);
      }
    }
    return 0;
  }
  if (hdr->type != DRAVEX_MSGTYPE_REQ) return -1;
  requests_.emplace_back(new Message(*hdr, data, reply_queue, true));
  auto it = rules_.find(hdr->subtype);
  // A subtype without a rule is refused, so a test must allow the requests it expects to succeed.
  Mode mode = it == rules_.end() ? kRefuse : it->second.mode;
  switch (mode) {
    case kAckWith:
      Publish(hdr->addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype,
              it->second.body->GetPayload());
      break;
    case kAckEcho:
      Publish(hdr->addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, data);
      break;
    case kAckEmpty:
      Publish(hdr->addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype);
      break;
    case kRefuse:
      Publish(hdr->addr, reply_queue, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
      break;
    case kHold:
      held_.emplace_back(new Message(*hdr, data, reply_queue, true));
      break;
  }
  // Even a refused or held request counts as handled, because its reply has been sent here or will
  // come from Release.
  return 0;
}

// Runs the harness once before each test of pred, so the server advances at least once even with a
// timeout of zero.
bool RunUntil(DriverHarness& h, const std::function<bool()>& pred, double timeout) {
  return WaitFor(
      [&] {
        h.Update();
        return pred();
      },
      timeout);
}

namespace {

Driver* StandInFactory(ConfigFile* cf, int section) {
  dravex_devaddr_t addr;
  if (cf->ReadDeviceAddrList(section, "provides", &addr, nullptr, 1) != 1) return nullptr;
  return new ScriptedDevice(cf, section, addr.interf);
}

std::vector<dravex_devaddr_t> Entries(ConfigFile& cf, int s, const char* list) {
  // The first call only counts the entries, so that the vector can be sized before the second
  // fills it.
  int n = cf.ReadDeviceAddrList(s, list, nullptr, nullptr, 1 << 12);
  std::vector<dravex_devaddr_t> out(n > 0 ? (size_t)n : 0);
  if (n > 0) cf.ReadDeviceAddrList(s, list, out.data(), nullptr, n);
  return out;
}

// Blocks of stand-ins for the devices that the configuration's drivers
// require and none of them provides.
std::string StandIns(const std::string& config) {
  ConfigFile cf("localhost", DRAVEX_PORTNUM);
  if (!cf.LoadText(config.c_str(), "<test>")) return "";
  std::vector<dravex_devaddr_t> provided, missing;
  // Provided devices are gathered in a pass of their own, because a driver may require one from a
  // block further down.
  for (int s = 1; s < cf.GetSectionCount(); s++) {
    const char* type = cf.GetSectionType(s);
    if (!type || strcmp(type, "driver") != 0) continue;
    for (const dravex_devaddr_t& a : Entries(cf, s, "provides")) provided.push_back(a);
  }
  std::string text;
  for (int s = 1; s < cf.GetSectionCount(); s++) {
    const char* type = cf.GetSectionType(s);
    if (!type || strcmp(type, "driver") != 0) continue;
    for (const dravex_devaddr_t& r : Entries(cf, s, "requires")) {
      bool found = false;
      for (const dravex_devaddr_t& p : provided) found = found || Device::MatchDeviceAddress(p, r);
      if (found) continue;
      provided.push_back(r);
      text += "driver {\n  name = dravex_test_standin\n  provides = [\"" +
              std::to_string(r.robot) + ":" + interf_to_str(r.interf) + ":" +
              std::to_string(r.index) + "\"]\n}\n";
    }
  }
  return text;
}

}  // namespace

// Returns how often error was reported while the configuration was refused, or -1 if it was
// accepted.
int RefusalCount(const std::function<void()>& register_drivers, const std::string& config,
                 const std::string& error) {
  CapturedDiagnostics diag;
  DriverHarness h;
  register_drivers();
  h.Register("dravex_test_standin", StandInFactory);
  // Stand-ins go after the configuration, so its lines keep their numbers.
  if (h.Configure(config + StandIns(config))) return -1;
  return diag.Count(error);
}

int SelfSubscriptionErrors(DriverInitFn factory, const std::string& block, uint16_t interf,
                           uint16_t index) {
  CapturedDiagnostics diag;
  // The block outlives the harness: its driver keeps its texts.
  ConfigFile cf("localhost", DRAVEX_PORTNUM);
  if (!cf.LoadText(block.c_str(), "<test>")) return -1;
  DriverHarness h;
  h.Register("dravex_test_standin", StandInFactory);
  std::string others = StandIns(block);
  if (!others.empty() && !h.Configure(others)) return -1;
  Driver* d = factory(&cf, 1);
  if (!d || d->GetError() != 0) return -1;
  const char* text = "error   : attempt to subscribe to self\n";
  {
    // The client lives only in this scope, so it is gone before the errors are counted.
    TestClient c(h);
    c.Subscribe(h.Addr(interf, index));
    // A worker sets up on its own time.
    diag.WaitFor(text);
  }
  // The device table owns the driver through its device.
  return diag.Count(text);
}

}  // namespace dravex_test
