/*
 * Holds clients' requests in fixed slots and lets them out one at a time through the forward
 * callback. Submit starts the chain when the table was empty; after that Answer and CheckTimeout
 * each free the slot in flight and forward the next. The owner has to hand in the device's answers
 * and call CheckTimeout regularly, or the chain stops. Subtypes given up on are remembered, so
 * that a late answer is not taken for that of the request now in flight.
 */
#include "requesttable.h"

#include "dravex/clock.h"
#include "dravex/driver.h"
#include "dravex/error.h"

RequestTable::RequestTable(Driver* owner, ForwardFn forward, double timeout)
    : owner_(owner), forward_(std::move(forward)), timeout_(timeout) {}

void RequestTable::Reset() {
  Clear();
  abandoned_.clear();
}

void RequestTable::Clear() {
  for (int i = 0; i < kSlots; i++) slots_[i].reset();
  last_rq_ = -1;
}

int RequestTable::Held() const {
  int n = 0;
  for (const auto& s : slots_) n += s ? 1 : 0;
  return n;
}

int RequestTable::Submit(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  int slot = 0;
  while (slot < kSlots && slots_[slot]) slot++;
  if (slot == kSlots) return -1;
  std::unique_ptr<Message> copy(new Message(*hdr, data, reply_queue, true));
  if (data && !copy->GetPayload()) return -1;
  slots_[slot] = std::move(copy);
  // The count includes the request just stored, so 1 means that nothing else was in flight.
  if (Held() == 1) ForwardLowest();
  return 0;
}

// Slot order is not arrival order. With slot 1 in flight and slot 2 waiting, a new request takes
// the free slot 0 and is forwarded before slot 2.
void RequestTable::ForwardLowest() {
  last_rq_ = -1;
  for (int i = 0; i < kSlots; i++) {
    if (!slots_[i]) continue;
    last_rq_ = i;
    forwarded_at_ = dravex_monotonic_seconds();
    forward_(slots_[i]->GetHeader(), slots_[i]->GetPayload());
    return;
  }
}

void RequestTable::Release(int slot) {
  slots_[slot].reset();
  last_rq_ = -1;
}

int RequestTable::Answer(dravex_msghdr_t* hdr, void* data) {
  // The device answers in order: the late answer of a request given up on
  // comes before the answer of any later one.
  bool late = !abandoned_.empty() && abandoned_.front() == hdr->subtype;
  if (late) abandoned_.pop_front();
  if (late || last_rq_ < 0) {
    DRAVEX_ERROR("error   : last_rq < 0\n");
    return -1;
  }
  Message* rq = slots_[last_rq_].get();
  dravex_msghdr_t* rq_hdr = rq->GetHeader();
  if (rq_hdr->subtype != hdr->subtype) {
    DRAVEX_ERROR("error   : ACK/NACK subtype does not match\n");
    return -1;
  }
  if (rq->Queue != NULL)
    owner_->Publish(rq_hdr->addr, rq->Queue, hdr->type, hdr->subtype, data, 0,
                    &hdr->timestamp, true);
  // Destroys the message rq points at, so it has to follow the publish that reads its header and
  // queue.
  Release(last_rq_);
  ForwardLowest();
  return 0;
}

void RequestTable::CheckTimeout() {
  if (last_rq_ < 0 || dravex_monotonic_seconds() - forwarded_at_ < timeout_) return;
  Message* rq = slots_[last_rq_].get();
  dravex_msghdr_t* rq_hdr = rq->GetHeader();
  DRAVEX_WARN("warning : no answer to request %d within %g s; refused\n", rq_hdr->subtype,
              timeout_);
  if (rq->Queue != NULL)
    owner_->Publish(rq_hdr->addr, rq->Queue, DRAVEX_MSGTYPE_RESP_NACK, rq_hdr->subtype);
  abandoned_.push_back(rq_hdr->subtype);
  // Bounded: a device that never answers does not grow it without end.
  if (abandoned_.size() > (size_t)kSlots) abandoned_.pop_front();
  Release(last_rq_);
  ForwardLowest();
}
