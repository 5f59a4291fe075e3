// ToRanger: the base of the drivers that serve a ranger device (interface
// 62) computed from one other device of the same server, the input.
//
// It holds the ranger's geometry and the input device, answers the support
// query about the support query itself, and relays the string, double and
// integer property requests to the input and their answers back. Every
// request that needs the input goes through one RequestRelay, so that the
// input is asked one thing at a time and each requester gets its own answer;
// the derived drivers translate the ranger requests they handle into
// requests of the input, the answers back, and the input's data into ranger
// data. No thread: the drivers run in the server's main loop.
#ifndef DRAVEX_TORANGER_H
#define DRAVEX_TORANGER_H

#include "dravex/catalogue.h"
#include "dravex/driver.h"
#include "dravex/requestrelay.h"

class ToRanger : public Driver {
 public:
  // The "provides" entry must name a ranger device.
  ToRanger(ConfigFile* cf, int section);
  ~ToRanger() override;

  int Setup() override;
  int Shutdown() override;
  // Support query about (3, 255), property requests 249 to 254 and their
  // answers; -1 for anything else.
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  // Gives up requests the input leaves unanswered, then runs the messages.
  void Update() override;

 protected:
  // Looks the input up and subscribes to it. kind names the input in the
  // error texts ("laser", "sonar").
  int SubscribeInput(const char* kind);
  // Refuses what waits for the input and unsubscribes from it.
  void UnsubscribeInput();
  // Releases the element arrays of the geometry and zeroes it.
  void ReleaseGeom();

  // A request to the provided ranger.
  bool IsRequest(dravex_msghdr_t* hdr, int subtype);
  // A message from the input device.
  bool FromInput(dravex_msghdr_t* hdr);
  // The kind a support query to the provided ranger asks about; NULL when
  // hdr is no support query with a whole body (the base refuses those whose
  // body is short).
  dravex_support_req_t* SupportQuery(dravex_msghdr_t* hdr, void* data);
  // Answers the requester of the request being served and ends it.
  void Answer(uint8_t type, uint8_t subtype, void* body = NULL);

  dravex_ranger_geom_t device_geom;
  Device* input_device;
  dravex_devaddr_t input_addr;
  RequestRelay relay;
};

#endif
