/*
 * Messages arrive in ProcessMessage, which separates requests to the provided device from the
 * answers and data of the input. Requests are submitted to the relay, which hands them to
 * StartRequest when their turn comes; the input's answers pass through HandleAnswer to
 * TranslateAnswer, and Answer replies and ends the request. input_device tells whether a
 * subscription stands: the two subscribing methods set it and attach the relay, and
 * UnsubscribeInput undoes both. ReadInput has to fill input_addr before either of them is called.
 */
#include "composeddriver.h"

#include <string.h>

#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "helpers.h"

ComposedDriver::ComposedDriver(ConfigFile* cf, int section, int provided_code,
                               const char* provided_kind)
    : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, provided_code),
      input_device(NULL),
      relay(this),
      provided_kind(provided_kind),
      whole_relay(false) {
  memset(&input_addr, 0, sizeof input_addr);
  // The call inside is virtual, so once construction is over the relay starts requests through the
  // derived driver's override.
  relay.SetStart([this](QueuePointer& q, dravex_msghdr_t* h, void* d) {
    StartRequest(q, h, d);
  });
}

ComposedDriver::~ComposedDriver() {}

// Subscribes to nothing: a derived driver has to call SubscribeInput or SubscribeRequiredInput
// from its own Setup, while Shutdown below undoes either.
int ComposedDriver::Setup() { return 0; }

int ComposedDriver::Shutdown() {
  UnsubscribeInput();
  return 0;
}

void ComposedDriver::Update() {
  relay.CheckTimeout();
  Driver::Update();
}

bool ComposedDriver::ReadInput(ConfigFile* cf, int section, int input_code) {
  if (cf->ReadDeviceAddr(&input_addr, section, "requires", input_code, -1, NULL) != 0) {
    SetError(-1);
    return false;
  }
  return true;
}

int ComposedDriver::SubscribeInput(const char* kind, const char* subscribe_name) {
  input_device = deviceTable ? deviceTable->GetDevice(input_addr, true) : NULL;
  if (!input_device) {
    DRAVEX_ERROR("error   : Could not find input %s device\n", kind);
    return -1;
  }
  if (input_device->Subscribe(incoming_queue) != 0) {
    if (subscribe_name)
      DRAVEX_ERROR("error   : Could not subscribe to %s device\n", subscribe_name);
    else
      DRAVEX_ERROR("error   : Could not subscribe to input %s device\n", kind);
    // Cleared so that UnsubscribeInput does not undo a subscription that was never made.
    input_device = NULL;
    return -1;
  }
  relay.Attach(input_device);
  return 0;
}

int ComposedDriver::SubscribeRequiredInput(const char* kind) {
  // With both addresses equal, FromInput would take messages carrying the provided address for
  // messages of the input.
  if (Device::MatchDeviceAddress(input_addr, provided_addr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self\n");
    return -1;
  }
  input_device = SubscribeRequired(this, input_addr, kind);
  if (!input_device) return -1;
  relay.Attach(input_device);
  return 0;
}

void ComposedDriver::UnsubscribeInput() {
  relay.Detach();
  // After a failed subscription, or on a second call, input_device is NULL and there is nothing to
  // unsubscribe.
  if (input_device) input_device->Unsubscribe(incoming_queue);
  input_device = NULL;
}

void ComposedDriver::SubmitOwn(uint8_t subtype) {
  dravex_msghdr_t own;
  memset(&own, 0, sizeof own);
  own.addr = provided_addr;
  own.type = DRAVEX_MSGTYPE_REQ;
  own.subtype = subtype;
  // The empty queue pointer means no requester, and the zeroed header gives a size of 0 to go with
  // the NULL body.
  relay.Submit(QueuePointer(), &own, NULL);
}

int ComposedDriver::SubmitRequest(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                                  void* data, size_t record_size) {
  // A record_size of 0 skips the test, so such a request may come with NULL data. Otherwise a body
  // of 8 bytes for a record of 12 is refused here, before StartRequest could read past its end.
  if (record_size && (!data || hdr->size < record_size)) {
    DRAVEX_WARN("warning : %s request %d without its record; refused\n", provided_kind,
                hdr->subtype);
    Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
    return 0;
  }
  relay.Submit(reply_queue, hdr, data);
  return 0;
}

bool ComposedDriver::IsRequest(dravex_msghdr_t* hdr, int subtype) {
  return Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, subtype, provided_addr);
}

bool ComposedDriver::FromInput(dravex_msghdr_t* hdr) {
  return Device::MatchDeviceAddress(hdr->addr, input_addr);
}

dravex_support_req_t* ComposedDriver::SupportQuery(dravex_msghdr_t* hdr, void* data) {
  if (!IsRequest(hdr, DRAVEX_CAPABILITIES_REQ)) return NULL;
  return RecordOf<dravex_support_req_t>(hdr, data);
}

void ComposedDriver::Answer(uint8_t type, uint8_t subtype, void* body) {
  // Reply has to come first, because Finish ends the request that the reply belongs to.
  relay.Reply(type, subtype, body);
  relay.Finish();
}

static bool IsRelayedProperty(uint8_t subtype) {
  // The range test includes both ends and relies on the property subtypes being consecutive: 249
  // and 254 pass, 248 and 255 do not.
  return subtype >= DRAVEX_SET_STRINGPROP_REQ && subtype <= DRAVEX_GET_INTPROP_REQ;
}

bool ComposedDriver::ServedRequest(uint8_t, size_t*) const { return false; }

void ComposedDriver::StartRequest(QueuePointer&, dravex_msghdr_t* hdr, void*) {
  Answer(DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
}

int ComposedDriver::TranslateAnswer(dravex_msghdr_t*, void*) {
  // An override has to end the request too, with Finish or through Answer, or the relay still
  // counts it as the one being served.
  relay.Finish();
  return -1;
}

int ComposedDriver::ProcessWhole(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                                 void* data) {
  if (hdr->type == DRAVEX_MSGTYPE_REQ && IsRequest(hdr, hdr->subtype)) {
    // Refused by the relay while there is no input.
    relay.SubmitWhole(reply_queue, hdr, data);
    return 0;
  }
  if (!FromInput(hdr)) return -1;
  if (hdr->type == DRAVEX_MSGTYPE_RESP_ACK || hdr->type == DRAVEX_MSGTYPE_RESP_NACK)
    return relay.HandleAnswer(hdr, data) == RequestRelay::kNotAnswer ? -1 : 0;
  if (hdr->type == DRAVEX_MSGTYPE_DATA) {
    if (!input_device) return 0;
    return ConvertData(hdr, data);
  }
  return -1;
}

int ComposedDriver::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                                   void* data) {
  if (whole_relay) return ProcessWhole(reply_queue, hdr, data);
  if (IsRequest(hdr, DRAVEX_CAPABILITIES_REQ)) {
    dravex_support_req_t* q = SupportQuery(hdr, data);
    if (!q) {
      DRAVEX_WARN("warning : support query without its record; refused\n");
      Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
      return 0;
    }
    size_t record_size;
    // A query about a kind not listed here falls through to -1 instead of a NACK, so a derived
    // ProcessMessage can still answer it.
    if (q->type == DRAVEX_MSGTYPE_REQ && (q->subtype == DRAVEX_CAPABILITIES_REQ ||
                                          ServedRequest(q->subtype, &record_size))) {
      Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype);
      return 0;
    }
    return -1;
  }
  // Tested ahead of ServedRequest, so a derived driver cannot take over a property request by
  // claiming its subtype.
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
  // Left unset here: an override of ServedRequest that returns true must also write the size,
  // since SubmitRequest then reads it.
  size_t record_size;
  if (IsRequest(hdr, hdr->subtype) && ServedRequest(hdr->subtype, &record_size))
    return SubmitRequest(reply_queue, hdr, data, record_size);
  if (FromInput(hdr)) {
    if (hdr->type == DRAVEX_MSGTYPE_RESP_ACK || hdr->type == DRAVEX_MSGTYPE_RESP_NACK)
      return HandleAnswer(hdr, data);
    if (hdr->type == DRAVEX_MSGTYPE_DATA) {
      // Data still queued from before Shutdown: nobody to serve.
      if (!input_device) return 0;
      return ConvertData(hdr, data);
    }
  }
  return -1;
}

int ComposedDriver::HandleAnswer(dravex_msghdr_t* hdr, void* data) {
  // Only kAnswer still needs the derived driver. kDone and kStale count as handled, and kNotAnswer
  // returns -1 so that the message is reported as not processed.
  switch (relay.HandleAnswer(hdr, data)) {
    case RequestRelay::kNotAnswer:
      return -1;
    case RequestRelay::kDone:
    case RequestRelay::kStale:
      return 0;
    case RequestRelay::kAnswer:
      break;
  }
  return TranslateAnswer(hdr, data);
}
