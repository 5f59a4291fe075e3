#include "toranger.h"

#include <stdlib.h>
#include <string.h>

#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/globals.h"

ToRanger::ToRanger(ConfigFile* cf, int section)
    : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_RANGER_CODE),
      input_device(NULL),
      relay(this) {
  memset(&device_geom, 0, sizeof device_geom);
  memset(&input_addr, 0, sizeof input_addr);
}

ToRanger::~ToRanger() { ReleaseGeom(); }

void ToRanger::ReleaseGeom() {
  free(device_geom.element_poses);
  free(device_geom.element_sizes);
  memset(&device_geom, 0, sizeof device_geom);
}

int ToRanger::Setup() {
  // A set-up that failed half-way has left no Shutdown to release them.
  ReleaseGeom();
  return 0;
}

int ToRanger::Shutdown() {
  ReleaseGeom();
  return 0;
}

void ToRanger::Update() {
  relay.CheckTimeout();
  Driver::Update();
}

int ToRanger::SubscribeInput(const char* kind) {
  input_device = deviceTable ? deviceTable->GetDevice(input_addr, true) : NULL;
  if (!input_device) {
    DRAVEX_ERROR("error   : Could not find input %s device\n", kind);
    return -1;
  }
  if (input_device->Subscribe(incoming_queue) != 0) {
    DRAVEX_ERROR("error   : Could not subscribe to input %s device\n", kind);
    input_device = NULL;
    return -1;
  }
  relay.Attach(input_device);
  return 0;
}

void ToRanger::UnsubscribeInput() {
  relay.Detach();
  if (input_device) input_device->Unsubscribe(incoming_queue);
  input_device = NULL;
}

bool ToRanger::IsRequest(dravex_msghdr_t* hdr, int subtype) {
  return Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, subtype, provided_addr);
}

bool ToRanger::FromInput(dravex_msghdr_t* hdr) {
  return Device::MatchDeviceAddress(hdr->addr, input_addr);
}

dravex_support_req_t* ToRanger::SupportQuery(dravex_msghdr_t* hdr, void* data) {
  if (!IsRequest(hdr, DRAVEX_CAPABILITIES_REQ)) return NULL;
  return RecordOf<dravex_support_req_t>(hdr, data);
}

void ToRanger::Answer(uint8_t type, uint8_t subtype, void* body) {
  relay.Reply(type, subtype, body);
  relay.Finish();
}

static bool IsRelayedProperty(uint8_t subtype) {
  return subtype >= DRAVEX_SET_STRINGPROP_REQ && subtype <= DRAVEX_GET_INTPROP_REQ;
}

int ToRanger::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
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
    // Answered back by the relay; one that nobody waits for is dropped.
    relay.HandleAnswer(hdr, data);
    return 0;
  }
  return -1;
}
