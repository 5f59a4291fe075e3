// ComposedDriver: the base of the drivers that serve one device computed from
// one other device of the same server, the input.
//
// It holds the input device, subscribes to it and unsubscribes, answers the
// support query about the support query itself and about the requests the
// derived driver serves through the input (ServedRequest), and relays the
// string, double and integer property requests to the input and their
// answers back. Every request that needs the input goes through one
// RequestRelay, so that the input is asked one thing at a time and each
// requester gets its own answer. The derived drivers translate the requests
// they serve into requests of the input (StartRequest), the input's answers
// back (TranslateAnswer) and the input's data (ConvertData).
//
// A driver that serves the same interface as its input relays every request
// whole instead (RelayRequestsWhole): each one, the support query and the
// property requests included, goes to the input unchanged, and the input's
// answer comes back to its own requester, re-addressed to the provided
// device. Such a driver only converts data. No thread: the drivers run in the
// server's main loop.
#ifndef DRAVEX_COMPOSEDDRIVER_H
#define DRAVEX_COMPOSEDDRIVER_H

#include <stddef.h>

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "dravex/requestrelay.h"

class ConfigFile;

class ComposedDriver : public Driver {
 public:
  // The "provides" entry must name a device of interface provided_code;
  // provided_kind names it in the diagnostics ("laser", "ranger").
  ComposedDriver(ConfigFile* cf, int section, int provided_code,
                 const char* provided_kind);
  ~ComposedDriver() override;

  int Setup() override;
  // Unsubscribes from the input.
  int Shutdown() override;
  // Support queries, property requests 249 to 254 and their answers, the
  // requests served through the input, and the input's answers and data; -1
  // for anything else.
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  // Gives up requests the input leaves unanswered, then runs the messages.
  void Update() override;

 protected:
  // Reads the "requires" entry, a device of interface input_code; false
  // (and the driver's error set) when there is none.
  bool ReadInput(ConfigFile* cf, int section, int input_code);
  // Looks the input up and subscribes to it. kind names the input in the
  // error texts ("laser", "sonar"); subscribe_name, when given, names it in
  // the text of a refused subscription instead of "input <kind>".
  int SubscribeInput(const char* kind, const char* subscribe_name = NULL);
  // The same with the usual lines of a required device ("error   : unable
  // to locate suitable <kind> device", "error   : unable to subscribe to
  // <kind> device"), after refusing an input that is the provided device
  // itself ("error   : attempt to subscribe to self").
  int SubscribeRequiredInput(const char* kind);
  // Refuses what waits for the input and unsubscribes from it.
  void UnsubscribeInput();
  // From now on every request to the provided device is relayed whole to
  // the input; the translating operations below are not used. Requests that
  // come while the driver is not set up are refused.
  void RelayRequestsWhole() { whole_relay = true; }
  // A request of the driver's own, of subtype and without body, served like
  // a client's: its answer goes to nobody.
  void SubmitOwn(uint8_t subtype);
  // A request to the provided device.
  bool IsRequest(dravex_msghdr_t* hdr, int subtype);
  // A message from the input device.
  bool FromInput(dravex_msghdr_t* hdr);
  // The kind a support query to the provided device asks about; NULL when
  // hdr is no support query with a whole body (the base refuses those whose
  // body is short).
  dravex_support_req_t* SupportQuery(dravex_msghdr_t* hdr, void* data);
  // Answers the requester of the request being served and ends it.
  void Answer(uint8_t type, uint8_t subtype, void* body = NULL);

  // The translating drivers' part (a driver that relays whole needs none):
  // A request of the provided interface that the derived driver serves
  // through the input, and the size of the record its body must hold (0:
  // none). The support query acknowledges these. None by default.
  virtual bool ServedRequest(uint8_t subtype, size_t* record_size) const;
  // Sends the input requests that serve a request whose turn came (the
  // relay's start function). Refuses by default.
  virtual void StartRequest(QueuePointer& requester, dravex_msghdr_t* hdr, void* data);
  // An answer of the input to the request being served; the driver answers
  // its requester and ends the request. Ends it unanswered by default.
  virtual int TranslateAnswer(dravex_msghdr_t* hdr, void* data);
  // A data message of the input while the driver is set up.
  virtual int ConvertData(dravex_msghdr_t* hdr, void* data) = 0;

  Device* input_device;
  dravex_devaddr_t input_addr;
  RequestRelay relay;

 private:
  // Hands a client's request over to the relay, or refuses it (with the
  // warning) when its body is short of its record.
  int SubmitRequest(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data,
                    size_t record_size);
  // An acknowledgement or refusal from the input.
  int HandleAnswer(dravex_msghdr_t* hdr, void* data);
  // ProcessMessage of a driver that relays every request whole.
  int ProcessWhole(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data);

  const char* provided_kind;
  bool whole_relay;
};

#endif
