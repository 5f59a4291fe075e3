// FromRanger: the base of the drivers that serve a laser device (interface
// 6) computed from a ranger device (62) of the same server, the input.
//
// It holds the input device, answers the support query about the support
// query itself and relays the string, double and integer property requests
// to the ranger and their answers back. Every request that needs the ranger
// goes through one RequestRelay: the ranger is asked one thing at a time and
// each requester gets its own answer. No thread: the drivers run in the
// server's main loop.
#ifndef DRAVEX_FROMRANGER_H
#define DRAVEX_FROMRANGER_H

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "dravex/requestrelay.h"

class FromRanger : public Driver {
 public:
  // The "provides" entry must name a laser device.
  FromRanger(ConfigFile* cf, int section);
  ~FromRanger() override;

  int Setup() override;
  int Shutdown() override;
  // Support query about (3, 255), property requests 249 to 254 and their
  // answers; -1 for anything else.
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  // Gives up requests the ranger leaves unanswered, then runs the messages.
  void Update() override;

 protected:
  // A request to the provided laser.
  bool IsRequest(dravex_msghdr_t* hdr, int subtype);
  // A message from the input ranger.
  bool FromInput(dravex_msghdr_t* hdr);
  // The kind a support query to the provided laser asks about; NULL when
  // hdr is no support query with a whole body (the base refuses those whose
  // body is short).
  dravex_support_req_t* SupportQuery(dravex_msghdr_t* hdr, void* data);
  // Answers the requester of the request being served and ends it.
  void Answer(uint8_t type, uint8_t subtype, void* body = NULL);

  Device* input_device;
  dravex_devaddr_t input_addr;
  RequestRelay relay;
};

#endif
