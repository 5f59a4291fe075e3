#include "dravex/requestrelay.h"

#include <algorithm>

#include "dravex/clock.h"
#include "dravex/driver.h"
#include "dravex/error.h"

RequestRelay::RequestRelay(Driver* owner, StartFn start, double timeout)
    : owner_(owner), start_(std::move(start)), timeout_(timeout) {}

RequestRelay::~RequestRelay() = default;

void RequestRelay::Attach(Device* input) {
  input_ = input;
  if (input) {
    input_addr_ = input->addr;
    have_input_addr_ = true;
  }
}

void RequestRelay::Detach() {
  parked_.clear();
  if (current_) {
    Refuse(current_->msg.get());
    Abandon();
    retired_.push_back(std::move(current_));
  }
  while (!held_.empty()) {
    Refuse(held_.front().msg.get());
    held_.pop_front();
  }
  input_ = nullptr;
  if (!starting_) retired_.clear();
}

bool RequestRelay::Enqueue(const QueuePointer& requester, dravex_msghdr_t* hdr,
                           void* data, bool whole) {
  QueuePointer reply = requester;
  Pending p;
  p.msg.reset(new Message(*hdr, data, reply, true));
  p.whole = whole;
  if (!input_) {
    Refuse(p.msg.get());
    return false;
  }
  // As many as a driver's queue holds; a peer that sends more without
  // waiting for answers is refused rather than let grow the driver.
  if (held_.size() >= DRAVEX_MSGQUEUE_DEFAULT_MAXLEN) {
    DRAVEX_WARN("warning : %zu requests wait for %s:%d; request %d refused\n",
                held_.size(), interf_to_str(input_addr_.interf), input_addr_.index,
                hdr->subtype);
    Refuse(p.msg.get());
    return false;
  }
  held_.push_back(std::move(p));
  StartNext();
  return true;
}

bool RequestRelay::Submit(const QueuePointer& requester, dravex_msghdr_t* hdr,
                          void* data) {
  return Enqueue(requester, hdr, data, false);
}

bool RequestRelay::SubmitWhole(const QueuePointer& requester,
                               dravex_msghdr_t* hdr, void* data) {
  return Enqueue(requester, hdr, data, true);
}

void RequestRelay::StartNext() {
  // Start functions may finish their request at once (and so come back
  // here); the outermost call does the starting.
  if (starting_) return;
  starting_ = true;
  while (!current_ && !held_.empty()) {
    current_.reset(new Pending(std::move(held_.front())));
    held_.pop_front();
    outstanding_.clear();
    parked_.clear();
    // The time-out runs from the start, also for a request that forwards
    // nothing.
    forwarded_at_ = dravex_monotonic_seconds();
    Message* m = current_->msg.get();
    if (current_->whole) {
      if (!ForwardWhole(m->GetHeader(), m->GetPayload())) {
        Refuse(m);
        retired_.push_back(std::move(current_));
      }
    } else if (start_) {
      start_(m->Queue, m->GetHeader(), m->GetPayload());
    } else {
      Refuse(m);
      retired_.push_back(std::move(current_));
    }
  }
  starting_ = false;
  // Requests that ended while their start function ran go only now.
  retired_.clear();
}

bool RequestRelay::Forward(uint8_t subtype, void* body, size_t len) {
  if (!input_ || !current_) return false;
  outstanding_.push_back(subtype);
  forwarded_at_ = dravex_monotonic_seconds();
  input_->PutMsg(owner_->incoming_queue, DRAVEX_MSGTYPE_REQ, subtype, body, len,
                 nullptr);
  return true;
}

bool RequestRelay::ForwardWhole(dravex_msghdr_t* hdr, void* data) {
  if (!input_ || !current_) return false;
  outstanding_.push_back(hdr->subtype);
  forwarded_at_ = dravex_monotonic_seconds();
  input_->PutMsg(owner_->incoming_queue, hdr, data, true);
  return true;
}

bool RequestRelay::FromInput(const dravex_msghdr_t* hdr) const {
  return have_input_addr_ && Device::MatchDeviceAddress(hdr->addr, input_addr_);
}

RequestRelay::AnswerKind RequestRelay::HandleAnswer(dravex_msghdr_t* hdr,
                                                    void* data) {
  if (hdr->type != DRAVEX_MSGTYPE_RESP_ACK && hdr->type != DRAVEX_MSGTYPE_RESP_NACK)
    return kNotAnswer;
  if (!FromInput(hdr)) return kNotAnswer;
  // The input answers in the order it was asked: what is owed to a request
  // given up comes before the answers of the requests after it.
  for (auto it = abandoned_.begin(); it != abandoned_.end(); ++it) {
    if (it->subtype == hdr->subtype) {
      abandoned_.erase(it);
      if (current_ &&
          std::find(outstanding_.begin(), outstanding_.end(), hdr->subtype) != outstanding_.end())
        parked_.emplace_back(new Message(*hdr, data, true));
      return kStale;
    }
  }
  if (!current_) return kNotAnswer;
  auto it = std::find(outstanding_.begin(), outstanding_.end(), hdr->subtype);
  if (it == outstanding_.end()) return kNotAnswer;
  outstanding_.erase(it);
  // The answer of its own came: what was parked was the refused request's.
  parked_.erase(std::remove_if(parked_.begin(), parked_.end(),
                               [&](const std::unique_ptr<Message>& m) {
                                 return m->GetHeader()->subtype == hdr->subtype;
                               }),
                parked_.end());
  if (current_->whole) {
    ReplyWhole(hdr, data);
    Finish();
    return kDone;
  }
  return kAnswer;
}

void RequestRelay::Reply(uint8_t type, uint8_t subtype, void* body, size_t len) {
  if (!current_) return;
  QueuePointer& q = current_->msg->Queue;
  if (q == NULL) return;
  owner_->Publish(current_->msg->GetHeader()->addr, q, type, subtype, body, len,
                  nullptr, true);
}

void RequestRelay::ReplyWhole(dravex_msghdr_t* hdr, void* data) {
  if (!current_) return;
  QueuePointer& q = current_->msg->Queue;
  if (q == NULL) return;
  dravex_msghdr_t h = *hdr;
  h.addr = current_->msg->GetHeader()->addr;
  owner_->Publish(q, &h, data, true);
}

void RequestRelay::Finish() {
  parked_.clear();
  if (current_) {
    // Parts still owed by the input belong to no one any more.
    Abandon();
    retired_.push_back(std::move(current_));
  }
  StartNext();
}

dravex_msghdr_t* RequestRelay::Current() const {
  return current_ ? current_->msg->GetHeader() : nullptr;
}

bool RequestRelay::CurrentIsOwn() const {
  return current_ && current_->msg->Queue == NULL;
}

void RequestRelay::Refuse(Message* msg) {
  if (msg->Queue == NULL) return;
  dravex_msghdr_t* h = msg->GetHeader();
  owner_->Publish(h->addr, msg->Queue, DRAVEX_MSGTYPE_RESP_NACK, h->subtype,
                  nullptr, 0, nullptr, true);
}

void RequestRelay::Abandon() {
  double now = dravex_monotonic_seconds();
  for (uint8_t s : outstanding_) abandoned_.push_back({s, now});
  outstanding_.clear();
}

void RequestRelay::CheckTimeout() {
  double now = dravex_monotonic_seconds();
  // An input that never answers must not leave its debts forever: they
  // would swallow the answers of later requests.
  while (!abandoned_.empty() && now - abandoned_.front().since > 4 * timeout_)
    abandoned_.pop_front();
  if (!current_ || now - forwarded_at_ <= timeout_) return;
  if (!parked_.empty()) {
    // The input did answer since this request was forwarded: the refused
    // request before it was dropped, and these answers are this one's. They
    // go back through the driver's queue, as if they came now.
    for (std::unique_ptr<Message>& m : parked_) owner_->incoming_queue->Push(*m);
    parked_.clear();
    forwarded_at_ = now;
    return;
  }
  dravex_msghdr_t* h = current_->msg->GetHeader();
  DRAVEX_WARN("warning : no answer from %s:%d to request %d in %.1f s; refused\n",
              interf_to_str(input_addr_.interf), input_addr_.index, h->subtype,
              timeout_);
  Refuse(current_->msg.get());
  Finish();
}
