// RequestTable: the requests a driver passes on to the device behind it, one
// at a time, each answer going back to the client that asked.
//
// Ten slots. A request takes the lowest free slot (with its own copy of the
// body); when it is the only one held it is forwarded at once, otherwise it
// waits. When the answer of the request in flight comes back it is published
// to that request's client, the slot is freed and the lowest occupied slot
// is forwarded next. A request left unanswered for the time-out is refused
// to its client and the next one goes on, so that one lost answer does not
// block every later request; its late answer is dropped.
#ifndef DRAVEX_DRIVERS_REQUESTTABLE_H
#define DRAVEX_DRIVERS_REQUESTTABLE_H

#include <deque>
#include <functional>
#include <memory>

#include "dravex/device.h"
#include "dravex/dravex.h"
#include "dravex/message.h"

class Driver;

class RequestTable {
 public:
  static const int kSlots = 10;
  // Sends a held request on: its header as it came (address, type, subtype,
  // time stamp) and the table's copy of its body (NULL when none).
  using ForwardFn = std::function<void(dravex_msghdr_t* hdr, void* data)>;

  RequestTable(Driver* owner, ForwardFn forward,
               double timeout = DRAVEX_REQUEST_TIMEOUT);
  RequestTable(const RequestTable&) = delete;
  RequestTable& operator=(const RequestTable&) = delete;

  // Every slot free and nothing in flight, for a new set-up.
  void Reset();
  // Releases every held request (their clients get nothing) and forgets the
  // one in flight: an answer that still comes is dropped.
  void Clear();

  // A client's request: 0 when it is held or forwarded; -1 when every slot
  // is taken or its body cannot be copied (the caller then has it refused).
  int Submit(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data);
  // An acknowledgement or refusal from the device behind: published to the
  // client of the request in flight from the request's own address, with the
  // answer's type, subtype, body and time stamp. -1 (after its error line)
  // when nothing is in flight or the subtype differs, which leaves the
  // request in flight waiting.
  int Answer(dravex_msghdr_t* hdr, void* data);
  // Refuses the request in flight once the time-out has passed, and
  // forwards the next one. Called every cycle of the owner.
  void CheckTimeout();

  void SetTimeout(double seconds) { timeout_ = seconds; }
  // The slot in flight, -1 when none.
  int InFlight() const { return last_rq_; }
  int Held() const;

 private:
  void ForwardLowest();
  void Release(int slot);

  Driver* owner_;
  ForwardFn forward_;
  double timeout_;
  int last_rq_ = -1;
  // A held request: its header, its client's queue and its own body copy.
  std::unique_ptr<Message> slots_[kSlots];
  double forwarded_at_ = 0;
  // Subtypes of the requests given up on, oldest first: their answers may
  // still come while a later request is in flight.
  std::deque<uint8_t> abandoned_;
};

#endif
