#include "dravex_test/scripted_device.h"

#include <string.h>

#include "dravex/catalogue.h"

#include "dravex_test/diagnostics.h"
#include "dravex_test/wait.h"

namespace dravex_test {

ScriptedDevice::ScriptedDevice(ConfigFile* cf, int section, int interf)
    : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, interf) {}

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

bool ScriptedDevice::Release(uint8_t type, void* body, int subtype) {
  auto it = held_.begin();
  while (it != held_.end() && subtype >= 0 && (*it)->GetHeader()->subtype != subtype) ++it;
  if (it == held_.end()) return false;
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

std::vector<Message*> ScriptedDevice::Requests(uint8_t subtype) const {
  return OfSubtype(requests_, subtype);
}

std::vector<Message*> ScriptedDevice::Commands(uint8_t subtype) const {
  return OfSubtype(commands_, subtype);
}

int ScriptedDevice::Subscribe(QueuePointer& queue, dravex_devaddr_t addr) {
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
    if (answer_ && hdr->addr.interf == DRAVEX_OPAQUE_CODE &&
        hdr->subtype == DRAVEX_OPAQUE_CMD_DATA && cmd && hdr->size >= sizeof *cmd) {
      std::vector<uint8_t> bytes = answer_(std::vector<uint8_t>(cmd->data, cmd->data + cmd->data_count));
      if (!bytes.empty()) {
        dravex_opaque_data_t reply{(uint32_t)bytes.size(), bytes.data()};
        PublishData(DRAVEX_OPAQUE_DATA_STATE, &reply);
      }
    }
    return 0;
  }
  if (hdr->type != DRAVEX_MSGTYPE_REQ) return -1;
  requests_.emplace_back(new Message(*hdr, data, reply_queue, true));
  auto it = rules_.find(hdr->subtype);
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
  return 0;
}

bool RunUntil(DriverHarness& h, const std::function<bool()>& pred, double timeout) {
  return WaitFor(
      [&] {
        h.Update();
        return pred();
      },
      timeout);
}

int RefusalCount(const std::function<void()>& register_drivers, const std::string& config,
                 const std::string& error) {
  CapturedDiagnostics diag;
  DriverHarness h;
  register_drivers();
  if (h.Configure(config)) return -1;
  return diag.Count(error);
}

}  // namespace dravex_test
