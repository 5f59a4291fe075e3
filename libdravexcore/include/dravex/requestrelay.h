// Relays the requests that clients send to a composition driver onto the
// one input device the driver requires, one request at a time.
//
// The input's answers carry no request identity: only the input's address
// and the subtype tell them apart. So while one client's request is being
// served (forwarded and not yet answered back), every later request is held,
// with a copy of its body and its requester's queue, and started only when
// the one before has been answered. Each requester thus gets the answer to
// its own request, whatever the timing of the clients.
//
// The owning driver decides how a request is translated and how the answers
// are translated back:
//  - Submit hands over a request to be translated: the start function given
//    at construction is called with it when its turn comes; it forwards one
//    or more requests to the input (Forward, ForwardWhole) or answers at once
//    (Reply) and calls Finish.
//  - SubmitWhole hands over a request that goes to the input unchanged; its
//    answer comes back re-addressed to the request's device, with no work
//    for the driver.
//  - HandleAnswer, called for every message of the driver's incoming queue
//    that may come from the input, claims the answers of forwarded requests.
//    For a translated request the driver then answers with Reply and ends the
//    request with Finish once every forwarded part is answered.
// A request of the driver's own (its start-up request) is submitted with a
// null requester: its answers are translated like any other, and Reply sends
// nothing.
//
// An input that does not answer within the time-out does not block the
// driver: CheckTimeout (the driver calls it every cycle) refuses the request
// being served, whether it forwarded anything or not, and starts the next
// one; the late answers are dropped when they come. The input answers in
// order, so the first answer of a subtype after a refusal is taken for the
// refused request's. Should that request never have been answered (the input
// dropped it), that answer was really the next request's: when the next
// request would time out with such an answer in hand, it gets that answer
// instead, so one dropped request does not make every later one of its
// subtype time out in turn.
//
// Everything runs in the owning driver's thread; the relay takes no lock.
#ifndef DRAVEX_REQUESTRELAY_H
#define DRAVEX_REQUESTRELAY_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "dravex/device.h"
#include "dravex/dravex.h"
#include "dravex/message.h"

class Driver;

// The body of a message as a record of type T, or NULL when the body is
// missing or shorter than the record (a peer's or another driver's fault).
template <class T>
T* RecordOf(const dravex_msghdr_t* hdr, void* data) {
  if (!data || hdr->size < sizeof(T)) return NULL;
  return static_cast<T*>(data);
}

class RequestRelay {
 public:
  // Called when a submitted request's turn comes: the requester's queue
  // (null for a request of the driver's own), the request's header and body
  // (NULL when it has none).
  using StartFn =
      std::function<void(QueuePointer& requester, dravex_msghdr_t* hdr, void* data)>;

  // What HandleAnswer made of a message.
  enum AnswerKind {
    kNotAnswer,  // not an expected answer of the input: the driver goes on
    kAnswer,     // an answer of the request being served: the driver translates it
    kDone,       // answered back and finished by the relay (whole relays)
    kStale,      // the late answer of a refused request: dropped
  };

  explicit RequestRelay(Driver* owner, StartFn start = StartFn(),
                        double timeout = DRAVEX_REQUEST_TIMEOUT);
  ~RequestRelay();
  RequestRelay(const RequestRelay&) = delete;
  RequestRelay& operator=(const RequestRelay&) = delete;

  // The start function, when the owner can give it only after construction.
  void SetStart(StartFn start) { start_ = std::move(start); }
  // Seconds the input has to answer a forwarded request.
  void SetTimeout(double seconds) { timeout_ = seconds; }

  // The input device while the driver is set up.
  void Attach(Device* input);
  // Forgets the input: the request being served and every held one are
  // refused (answers still on their way are dropped when they come).
  void Detach();
  Device* Input() const { return input_; }

  // A request to be translated by the start function. Returns false (and
  // refuses the request) when there is no input, or when as many requests
  // as a driver's queue holds are waiting already.
  bool Submit(const QueuePointer& requester, dravex_msghdr_t* hdr, void* data);
  // A request forwarded unchanged; false (refused) when there is no input.
  bool SubmitWhole(const QueuePointer& requester, dravex_msghdr_t* hdr, void* data);

  // Part of the request being served: a request of subtype to the input,
  // answered to the owner's incoming queue. False when there is no input.
  bool Forward(uint8_t subtype, void* body = NULL, size_t len = 0);
  // The message as it came (type, subtype, body), re-addressed to the input.
  bool ForwardWhole(dravex_msghdr_t* hdr, void* data);

  // Claims an acknowledgement or refusal of the input that answers a
  // forwarded request (see AnswerKind).
  AnswerKind HandleAnswer(dravex_msghdr_t* hdr, void* data);
  // Forwarded parts of the request being served that are not answered yet.
  size_t Outstanding() const { return outstanding_.size(); }

  // An answer to the requester of the request being served, from the
  // request's own address. Nothing is sent for a request of the driver's own.
  void Reply(uint8_t type, uint8_t subtype, void* body = NULL, size_t len = 0);
  // An answer of the input, re-addressed to the request's device.
  void ReplyWhole(dravex_msghdr_t* hdr, void* data);
  // Ends the request being served and starts the next held one.
  void Finish();

  bool Busy() const { return current_ != nullptr; }
  // The request being served (its header as it came), NULL when idle.
  dravex_msghdr_t* Current() const;
  // The request being served is one of the driver's own.
  bool CurrentIsOwn() const;
  size_t Held() const { return held_.size(); }

  // Refuses the request being served when the input has not answered its
  // forwarded parts within the time-out, and starts the next one.
  void CheckTimeout();

 private:
  struct Pending {
    std::unique_ptr<Message> msg;  // the request; its Queue is the requester
    bool whole;
  };
  struct Abandoned {
    uint8_t subtype;
    double since;
  };

  bool Enqueue(const QueuePointer& requester, dravex_msghdr_t* hdr, void* data,
               bool whole);
  void StartNext();
  void Refuse(Message* msg);
  void Abandon();
  bool FromInput(const dravex_msghdr_t* hdr) const;

  Driver* owner_;
  StartFn start_;
  double timeout_;
  Device* input_ = nullptr;
  // The input's address, kept after Detach to recognise late answers.
  dravex_devaddr_t input_addr_{};
  bool have_input_addr_ = false;
  std::deque<Pending> held_;
  std::unique_ptr<Pending> current_;
  // Requests that ended while a start function ran, released afterwards.
  std::vector<std::unique_ptr<Pending>> retired_;
  // Subtypes of the forwarded parts of the current request not yet answered.
  std::vector<uint8_t> outstanding_;
  double forwarded_at_ = 0;
  // Answers that will come for requests given up, in the order sent.
  std::deque<Abandoned> abandoned_;
  // Answers taken for a refused request's while the request being served
  // waited for the same subtype: its own, if the refused one was dropped.
  std::vector<std::unique_ptr<Message>> parked_;
  bool starting_ = false;
};

#endif
