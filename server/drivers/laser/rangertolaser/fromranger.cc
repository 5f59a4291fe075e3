#include "fromranger.h"

#include <string.h>

#include "dravex/error.h"

FromRanger::FromRanger(ConfigFile* cf, int section)
    : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LASER_CODE),
      input_device(NULL),
      relay(this) {
  memset(&input_addr, 0, sizeof input_addr);
}

FromRanger::~FromRanger() {}

int FromRanger::Setup() { return 0; }

int FromRanger::Shutdown() { return 0; }

void FromRanger::Update() {
  relay.CheckTimeout();
  Driver::Update();
}

bool FromRanger::IsRequest(dravex_msghdr_t* hdr, int subtype) {
  return Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, subtype, provided_addr);
}

bool FromRanger::FromInput(dravex_msghdr_t* hdr) {
  return Device::MatchDeviceAddress(hdr->addr, input_addr);
}

dravex_support_req_t* FromRanger::SupportQuery(dravex_msghdr_t* hdr, void* data) {
  if (!IsRequest(hdr, DRAVEX_CAPABILITIES_REQ)) return NULL;
  return RecordOf<dravex_support_req_t>(hdr, data);
}

void FromRanger::Answer(uint8_t type, uint8_t subtype, void* body) {
  relay.Reply(type, subtype, body);
  relay.Finish();
}

static bool IsRelayedProperty(uint8_t subtype) {
  return subtype >= DRAVEX_SET_STRINGPROP_REQ && subtype <= DRAVEX_GET_INTPROP_REQ;
}

int FromRanger::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                               void* data) {
  if (IsRequest(hdr, DRAVEX_CAPABILITIES_REQ)) {
    dravex_support_req_t* q = SupportQuery(hdr, data);
    if (!q) {
      DRAVEX_WARN("warning : support query without its record; refused\n");
      Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
      return 0;
    }
    if (q->type == DRAVEX_MSGTYPE_REQ && q->subtype == DRAVEX_CAPABILITIES_REQ) {
      Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype);
      return 0;
    }
    return -1;
  }
  if (hdr->type == DRAVEX_MSGTYPE_REQ && IsRelayedProperty(hdr->subtype) &&
      IsRequest(hdr, hdr->subtype)) {
    relay.SubmitWhole(reply_queue, hdr, data);
    return 0;
  }
  if ((hdr->type == DRAVEX_MSGTYPE_RESP_ACK || hdr->type == DRAVEX_MSGTYPE_RESP_NACK) &&
      IsRelayedProperty(hdr->subtype) && FromInput(hdr)) {
    relay.HandleAnswer(hdr, data);
    return 0;
  }
  return -1;
}
