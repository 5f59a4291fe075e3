/*
 * Messages share one reference-counted body among their copies, and a linked-list queue carries
 * them from pushing threads to a reader. Push either hands an answer straight to the sink or
 * replaces older messages of the same kind, makes room and links the new one at the tail. It then
 * wakes the reader, which sleeps in Wait and takes messages with Pop or PopInto. One mutex guards
 * the list, its counts, the filter and the pull batch; only the head, the watcher and the last
 * wake-up time are read without it. In pull mode SetDataRequested marks a batch of data, and a
 * sync message follows once the last of it is taken.
 */
#include "dravex/message.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "dravex/catalogue.h"
#include "dravex/filewatcher.h"
#include "dravex/clock.h"
#include "dravex/error.h"
#include "dravex/globals.h"

// ---------------------------------------------------------------------------
// Message

Message::Message(const dravex_msghdr_t& hdr, void* data, QueuePointer& reply,
                 bool copy)
    : Queue(reply) {
  Init(hdr, data, copy);
}

Message::Message(const dravex_msghdr_t& hdr, void* data, bool copy) {
  Init(hdr, data, copy);
}

// The copy has its own header but shares the body, which is released with the last message that
// refers to it.
Message::Message(const Message& rhs)
    : Queue(rhs.Queue), header_(rhs.header_), payload_(rhs.payload_) {}

Message::Message(Message&& rhs) noexcept
    : Queue(std::move(rhs.Queue)), header_(rhs.header_), payload_(std::move(rhs.payload_)) {}

Message::~Message() {}

// Releases a body the way its kind was known when the body was made, so a
// codec row added later cannot change it.
Message::Body::~Body() {
  if (!data) return;
  // Without a free function the body must have come from malloc. That also holds for a body taken
  // over uncopied for a kind with no codec.
  if (free_fn)
    free_fn(data);
  else
    free(data);
}

// Encodes the body once for all messages that share it. The state is 0 before the first try, 1
// when the bytes are ready and -1 after a failure, which is remembered and not tried again. The
// returned bytes belong to the body and live as long as it does.
const std::vector<char>* Message::EncodedBody() {
  if (!payload_) return nullptr;
  Body& b = *payload_;
  std::lock_guard<std::mutex> g(b.lock);
  if (b.encoded == 0) {
    b.encoded = -1;
    const dravex_xdr_function_t* row =
        dravexxdr_get_ftrow(header_.addr.interf, header_.type, header_.subtype);
    if (row) {
      // The buffer is first sized by wiresize, then cut to the n bytes the codec really wrote.
      b.wire.resize(row->wiresize(b.data));
      int n = row->packfunc(b.wire.data(), b.wire.size(), b.data, DRAVEXXDR_ENCODE);
      if (n >= 0) {
        b.wire.resize((size_t)n);
        b.encoded = 1;
      }
    }
  }
  return b.encoded == 1 ? &b.wire : nullptr;
}

// True when another message shares the body or an encoding was already tried, even one that
// failed.
bool Message::EncodingShared() {
  if (!payload_) return false;
  if (payload_.use_count() > 1) return true;
  std::lock_guard<std::mutex> g(payload_->lock);
  return payload_->encoded != 0;
}

// With copy the caller keeps its data; without it the message takes the data over and frees it
// later. For a kind with a codec the caller's size is overruled by the record's size.
void Message::Init(const dravex_msghdr_t& hdr, void* data, bool copy) {
  header_ = hdr;
  if (!data) {
    header_.size = 0;
    return;
  }
  const dravex_xdr_function_t* row =
      dravexxdr_get_ftrow(hdr.addr.interf, hdr.type, hdr.subtype);
  void* body = nullptr;
  dravex_free_fn_t free_fn = nullptr;
  if (row) {
    header_.size = (uint32_t)row->struct_size;
    free_fn = row->free_;
    body = copy ? row->clone(data) : data;
  } else if (copy) {
    // No codec for this kind: a flat copy of the bytes the caller named.
    if (hdr.size > 0) {
      body = malloc(hdr.size);
      if (body) memcpy(body, data, hdr.size);
    }
  } else {
    body = data;
  }
  // A failed clone or allocation, or a flat copy of zero bytes, leaves a message without a body,
  // and the size says so.
  if (!body) {
    header_.size = 0;
    return;
  }
  payload_ = std::make_shared<Body>();
  payload_->data = body;
  payload_->free_fn = free_fn;
  payload_->bytes = row && row->sizeof_ ? row->sizeof_(body) : header_.size;
}

// ---------------------------------------------------------------------------
// QueuePointer

QueuePointer::QueuePointer(bool replace, size_t maxlen)
    : q_(std::make_shared<MessageQueue>(replace, maxlen)) {}

// ---------------------------------------------------------------------------
// Replace rules

static bool FieldMatch(int want, unsigned have) {
  // A negative wanted value matches anything: -1 accepts 7, while 4 refuses it.
  return want < 0 || (unsigned)want == have;
}

bool MessageReplaceRule::Match(const dravex_msghdr_t* hdr) const {
  return FieldMatch(host, hdr->addr.host) && FieldMatch(robot, hdr->addr.robot) &&
         FieldMatch(interf, hdr->addr.interf) && FieldMatch(index, hdr->addr.index) &&
         FieldMatch(type, hdr->type) && FieldMatch(subtype, hdr->subtype);
}

// ---------------------------------------------------------------------------
// MessageQueue

MessageQueue::MessageQueue(bool replace, size_t maxlen)
    : maxlen_(maxlen), replace_(replace) {}

// Clear moves elements to the spare list, so that list is deleted only afterwards.
MessageQueue::~MessageQueue() {
  Clear();
  for (Element* e : spare_) delete e;
}

// Sets the element's own links only; the caller joins the neighbours to it and updates the counts,
// with the lock held.
MessageQueue::Element* MessageQueue::NewElement(Message& msg, Element* prev, Element* next,
                                                bool in_batch) {
  Element* e;
  if (!spare_.empty()) {
    e = spare_.back();
    spare_.pop_back();
  } else {
    e = new Element;
  }
  // The message is built in the element's own storage, so a reused element needs no allocation.
  // The body is shared with the pusher's message, not copied.
  e->msg = new (e->slot) Message(msg);
  e->prev = prev;
  e->next = next;
  e->in_batch = in_batch;
  return e;
}

void MessageQueue::FreeElement(Element* e) {
  // Built in place, the message needs an explicit destructor call. Its body is thus let go at
  // once, even when the element is kept as a spare.
  e->msg->~Message();
  e->msg = nullptr;
  if (spare_.size() < kSpareElements)
    spare_.push_back(e);
  else
    delete e;
}

// A spinning wait's breath.
static inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

static bool IsAnswer(uint8_t type) {
  return type == DRAVEX_MSGTYPE_RESP_ACK || type == DRAVEX_MSGTYPE_RESP_NACK ||
         type == DRAVEX_MSGTYPE_SYNC;
}

bool MessageQueue::CheckReplace(const dravex_msghdr_t* hdr) {
  // Requests and replies always reach their reader, one by one.
  if (hdr->type != DRAVEX_MSGTYPE_DATA && hdr->type != DRAVEX_MSGTYPE_CMD)
    return false;
  // The first matching rule decides, so the order of the rules matters; the queue's default
  // applies when none matches.
  for (const MessageReplaceRule& r : rules_)
    if (r.Match(hdr)) return r.replace;
  return replace_;
}

static bool SameKind(const dravex_msghdr_t* a, const dravex_msghdr_t* b) {
  return a->addr.host == b->addr.host && a->addr.robot == b->addr.robot &&
         a->addr.interf == b->addr.interf && a->addr.index == b->addr.index &&
         a->type == b->type && a->subtype == b->subtype;
}

// Takes the element out of the list and the totals but leaves the batch count to the caller. It
// reads the message's size, so it must run before FreeElement.
void MessageQueue::Unlink(Element* e) {
  if (e->prev)
    e->prev->next = e->next;
  else
    head_.store(e->next);
  if (e->next)
    e->next->prev = e->prev;
  else
    tail_ = e->prev;
  length_--;
  bytes_ -= e->msg->GetByteSize();
}

void MessageQueue::Remove(Element* e) {
  Unlink(e);
  FreeElement(e);
}

// Makes room by dropping data only; commands, requests and answers stay. False when no data is
// queued.
bool MessageQueue::DropOldestData() {
  for (Element* e = head_.load(); e; e = e->next) {
    if (e->msg->GetHeader()->type != DRAVEX_MSGTYPE_DATA) continue;
    NoteLoss(e->msg->GetHeader());
    // A batch that lost its last message waits for the next data.
    if (e->in_batch && --batch_count_ == 0 && data_requested_) await_data_ = true;
    Remove(e);
    return true;
  }
  return false;
}

// Counts a loss three ways: until the next sync message, for the life of the queue, and for the
// current episode, which remembers the first message lost.
void MessageQueue::NoteLoss(const dravex_msghdr_t* hdr) {
  dropped_since_sync_++;
  dropped_total_++;
  if (!overflow_.open) {
    overflow_.open = true;
    overflow_.first = *hdr;
    overflow_.count = 0;
  }
  overflow_.count++;
}

// Returns a copy so that the caller can print the report after it has released the lock.
MessageQueue::Overflow MessageQueue::CloseEpisode() {
  Overflow o = overflow_;
  overflow_.open = false;
  overflow_.count = 0;
  return o;
}

void MessageQueue::Report(const Overflow& o) {
  if (!o.open) return;
  DRAVEX_ERROR("error   : tried to push %d/%d from %d:%d to a full queue: %u "
               "messages lost\n",
               o.first.type, o.first.subtype, o.first.addr.interf, o.first.addr.index,
               o.count);
}

// False only when a message that is not an answer meets a full queue.
bool MessageQueue::Push(Message& msg) {
  dravex_msghdr_t* hdr = msg.GetHeader();
  size_t bytes = msg.GetByteSize();
  Overflow ended;
  {
    std::unique_lock<std::mutex> g(mutex_);
    // The direct way is open only when nothing is queued and no sync is due; otherwise the answer
    // would overtake them.
    if (sink_ && length_ == 0 && !sync_pending_ &&
        (hdr->type == DRAVEX_MSGTYPE_RESP_ACK || hdr->type == DRAVEX_MSGTYPE_RESP_NACK) &&
        PassesFilter(hdr)) {
      FileWatcher* w = watcher_.load();
      if (!(w && w->InWaitingThread()) && sink_->Begin()) {
        // Nothing queued and the reader claimed: the answer goes now, in
        // order, and later pushes queue behind it until Deliver is done.
        MessageSink* sink = sink_;
        ended = CloseEpisode();
        g.unlock();
        Report(ended);
        sink->Deliver(msg);
        return true;
      }
    }
    bool in_batch = false;
    if (CheckReplace(hdr)) {
      Element* e = head_.load();
      while (e) {
        // Read before Remove, which may delete the element.
        Element* next = e->next;
        if (SameKind(e->msg->GetHeader(), hdr)) {
          // The newer message stands for the one it replaces, in a pending
          // pull batch too.
          if (e->in_batch) {
            in_batch = true;
            batch_count_--;
          }
          Remove(e);
        }
        e = next;
      }
    }
    bool lost = false;
    // Checked after the replacement: with a limit of 4 and 4 queued, removing one of the same kind
    // leaves 3 and the new message fits. Answers can push the length past the limit, so a queue
    // may still be full here.
    if (length_ >= maxlen_) {
      if (!IsAnswer(hdr->type)) {
        NoteLoss(hdr);
        // A batch that lost its last message waits for the next data.
        if (in_batch && batch_count_ == 0) await_data_ = true;
        return false;
      }
      // An answer always goes: the oldest data makes room when there is any.
      lost = DropOldestData();
    }
    // Drops the oldest data until the message fits: with a limit of 100, 90 queued and 30 coming,
    // dropping 40 leaves 50 and the total becomes 80. When no data is left to drop, the message is
    // queued over the limit. A limit of 0 means none.
    if (maxbytes_ > 0)
      while (length_ > 0 && bytes_ + bytes > maxbytes_ && DropOldestData()) lost = true;
    // A push that had to drop data keeps the episode open, so a run of losses gives one error line
    // when it ends.
    if (!lost) ended = CloseEpisode();
    // The request found no data queued, so this first message becomes its batch.
    if (hdr->type == DRAVEX_MSGTYPE_DATA && data_requested_ && await_data_) {
      in_batch = true;
      await_data_ = false;
    }
    Element* e = NewElement(msg, tail_, nullptr, in_batch);
    if (in_batch) batch_count_++;
    if (tail_)
      tail_->next = e;
    else
      head_.store(e);
    tail_ = e;
    length_++;
    bytes_ += bytes;
  }
  // Printed outside the lock, so that a slow log does not hold up the reader or other pushers.
  Report(ended);
  cond_.notify_all();
  Wake();
  return true;
}

// Puts a message at the head regardless of limits and replace rules. It joins no batch, so in pull
// mode data put back waits for the next request. With have_lock the caller already holds the
// mutex.
void MessageQueue::PushFront(Message& msg, bool have_lock) {
  if (!have_lock) mutex_.lock();
  Element* h = head_.load();
  Element* e = NewElement(msg, nullptr, h, false);
  if (h)
    h->prev = e;
  else
    tail_ = e;
  head_.store(e);
  length_++;
  bytes_ += e->msg->GetByteSize();
  if (!have_lock) mutex_.unlock();
  cond_.notify_all();
  Wake();
}

bool MessageQueue::PassesFilter(const dravex_msghdr_t* hdr) const {
  return !filter_on_ ||
         (FieldMatch(filter_host_, hdr->addr.host) &&
          FieldMatch(filter_robot_, hdr->addr.robot) &&
          FieldMatch(filter_interf_, hdr->addr.interf) &&
          FieldMatch(filter_index_, hdr->addr.index) &&
          FieldMatch(filter_type_, hdr->type) && FieldMatch(filter_subtype_, hdr->subtype));
}

// A message that is not deliverable stays queued, keeps its place and still counts towards the
// limits.
bool MessageQueue::Deliverable(const Element* e) const {
  dravex_msghdr_t* hdr = e->msg->GetHeader();
  if (!PassesFilter(hdr)) return false;
  if (pull_ && hdr->type == DRAVEX_MSGTYPE_DATA && !e->in_batch) return false;
  return true;
}

bool MessageQueue::AnyDeliverable() const {
  if (sync_pending_) return true;
  for (Element* e = head_.load(); e; e = e->next)
    if (Deliverable(e)) return true;
  return false;
}

// Called with the lock held; the caller owns the result. After 3 losses it makes an overflow sync
// carrying 3 and resets that count, so the next one is a plain sync.
Message* MessageQueue::MakeSync() {
  dravex_msghdr_t hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.addr.interf = DRAVEX_DRAVEX_CODE;
  hdr.type = DRAVEX_MSGTYPE_SYNC;
  if (GlobalTime) GlobalTime->GetTimeDouble(&hdr.timestamp);
  if (dropped_since_sync_ == 0) {
    hdr.subtype = DRAVEX_DRAVEX_SYNC;
    return new Message(hdr, nullptr, false);
  }
  hdr.subtype = DRAVEX_DRAVEX_SYNC_OVERFLOW;
  dravex_device_sync_t body;
  body.dropped = dropped_since_sync_;
  dropped_since_sync_ = 0;
  // The record is on the stack, so the message must copy it.
  return new Message(hdr, &body, true);
}

// Unlinks the first deliverable element, passing over held ones. The caller moves the message out
// and then gives the element to FreeElement.
MessageQueue::Element* MessageQueue::TakeDeliverable() {
  for (Element* e = head_.load(); e; e = e->next) {
    if (!Deliverable(e)) continue;
    Unlink(e);
    // Taking the last of a batch ends the request. With a batch of 2, the first take leaves 1, the
    // second leaves 0 and makes a sync due, which the next Pop returns before anything queued.
    if (e->in_batch && --batch_count_ == 0 && data_requested_ && !await_data_) {
      data_requested_ = false;
      if (pull_) sync_pending_ = true;
    }
    return e;
  }
  return nullptr;
}

// Never waits: NULL when nothing is deliverable. The caller owns the message.
Message* MessageQueue::Pop() {
  std::lock_guard<std::mutex> g(mutex_);
  if (sync_pending_) {
    sync_pending_ = false;
    return MakeSync();
  }
  Element* e = TakeDeliverable();
  if (!e) return nullptr;
  Message* m = new Message(std::move(*e->msg));
  FreeElement(e);
  return m;
}

bool MessageQueue::PopInto(std::optional<Message>& out) {
  // The previous message is released before the lock is taken, so freeing its body does not hold
  // up pushers.
  out.reset();
  std::lock_guard<std::mutex> g(mutex_);
  if (sync_pending_) {
    sync_pending_ = false;
    std::unique_ptr<Message> sync(MakeSync());
    out.emplace(std::move(*sync));
    return true;
  }
  Element* e = TakeDeliverable();
  if (!e) return false;
  out.emplace(std::move(*e->msg));
  FreeElement(e);
  return true;
}

// Empties the queue and cancels a pending request and sync. The messages removed do not count as
// lost, and the loss counts, filter and rules stay.
void MessageQueue::Clear() {
  Overflow ended;
  {
    std::lock_guard<std::mutex> g(mutex_);
    ended = CloseEpisode();
    Element* e = head_.load();
    while (e) {
      Element* next = e->next;
      FreeElement(e);
      e = next;
    }
    head_.store(nullptr);
    tail_ = nullptr;
    length_ = 0;
    bytes_ = 0;
    batch_count_ = 0;
    data_requested_ = false;
    await_data_ = false;
    sync_pending_ = false;
  }
  Report(ended);
}

int MessageQueue::GetLength() {
  std::lock_guard<std::mutex> g(mutex_);
  return (int)length_;
}

uint64_t MessageQueue::GetDropped() {
  std::lock_guard<std::mutex> g(mutex_);
  return dropped_total_;
}

// True when something is deliverable or DataAvailable was called, false at the time-out; it takes
// no message. A timeout of zero or less waits without limit.
bool MessageQueue::Wait(double timeout) {
  auto now = std::chrono::steady_clock::now();
  bool spun = false;
  if (head_.load() == nullptr && now - last_woken_.load() < kBusySpan) {
    // A busy reader (its last wait ended a moment ago) looks for the next
    // message for a few microseconds before it sleeps: in a stream of
    // requests the next one usually comes within that, and the reader is
    // then not woken from sleep for each.
    auto until = now + kSpin;
    while (head_.load() == nullptr && std::chrono::steady_clock::now() < until) Pause();
    spun = true;
  }
  std::unique_lock<std::mutex> g(mutex_, std::defer_lock);
  // The pusher is still about to let go of the lock: a sleep on it now
  // would cost the very wake-up the looking saved.
  for (int i = 0; spun && i < 2000 && !g.try_lock(); i++) Pause();
  if (!g.owns_lock()) g.lock();
  // Checked under the lock before sleeping as well, so a wake-up that came before the wait is not
  // missed.
  auto ready = [this] { return wake_pending_ || AnyDeliverable(); };
  bool ok;
  if (timeout > 0) {
    // Beyond what the clock's arithmetic holds a limit is as good as none.
    const double kLongest = 365.0 * 24 * 3600;
    if (timeout > kLongest) timeout = kLongest;
    auto limit = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(timeout));
    ok = cond_.wait_until(g, limit, ready);
  } else {
    cond_.wait(g, ready);
    ok = true;
  }
  // One wait uses up the wake-up, however many DataAvailable calls came before it.
  wake_pending_ = false;
  // A wait that timed out is not noted, so an idle reader goes to sleep without spinning first.
  if (ok) last_woken_.store(std::chrono::steady_clock::now());
  return ok;
}

void MessageQueue::DataAvailable() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    wake_pending_ = true;
  }
  cond_.notify_all();
}

// A negative field matches any value. Messages that do not match stay queued until the filter
// changes or is cleared.
void MessageQueue::SetFilter(int host, int robot, int interf, int index,
                             int type, int subtype) {
  std::lock_guard<std::mutex> g(mutex_);
  filter_on_ = true;
  filter_host_ = host;
  filter_robot_ = robot;
  filter_interf_ = interf;
  filter_index_ = index;
  filter_type_ = type;
  filter_subtype_ = subtype;
}

void MessageQueue::ClearFilter() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    filter_on_ = false;
  }
  // Messages held back may be deliverable now.
  cond_.notify_all();
}

void MessageQueue::AddReplaceRule(int host, int robot, int interf, int index,
                                  int type, int subtype, int replace) {
  std::lock_guard<std::mutex> g(mutex_);
  for (MessageReplaceRule& r : rules_) {
    if (r.host == host && r.robot == robot && r.interf == interf &&
        r.index == index && r.type == type && r.subtype == subtype) {
      // A rule with the same pattern is changed in place and keeps its rank. A new one goes last,
      // so it has no effect on messages that an earlier, wider rule matches.
      r.replace = replace != 0;
      return;
    }
  }
  rules_.push_back({host, robot, interf, index, type, subtype, replace != 0});
}

void MessageQueue::AddReplaceRule(const dravex_devaddr_t& addr, int type,
                                  int subtype, int replace) {
  AddReplaceRule((int)addr.host, (int)addr.robot, addr.interf, addr.index,
                 type, subtype, replace);
}

void MessageQueue::SetReplace(bool replace) {
  std::lock_guard<std::mutex> g(mutex_);
  replace_ = replace;
}

// A request makes all data queued now one batch; asked again before the batch is used up, it adds
// the data that came since. Withdrawing it frees the marks and sends no sync.
void MessageQueue::SetDataRequested(bool requested, bool have_lock) {
  if (!have_lock) mutex_.lock();
  if (!requested) {
    data_requested_ = false;
    await_data_ = false;
    for (Element* e = head_.load(); e; e = e->next) e->in_batch = false;
    batch_count_ = 0;
  } else {
    data_requested_ = true;
    for (Element* e = head_.load(); e; e = e->next) {
      if (e->msg->GetHeader()->type == DRAVEX_MSGTYPE_DATA && !e->in_batch) {
        e->in_batch = true;
        batch_count_++;
      }
    }
    // With nothing queued, the first data pushed later forms a batch of one, followed by the sync.
    await_data_ = batch_count_ == 0;
  }
  if (!have_lock) mutex_.unlock();
  cond_.notify_all();
  Wake();
}

bool MessageQueue::GetDataRequested() {
  std::lock_guard<std::mutex> g(mutex_);
  return data_requested_;
}

void MessageQueue::SetPull(bool pull) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    pull_ = pull;
  }
  // Data held for a batch are deliverable now.
  cond_.notify_all();
  Wake();
}

// Takes effect at the next Push; what is already queued is not trimmed.
void MessageQueue::SetMaxBytes(size_t bytes) {
  std::lock_guard<std::mutex> g(mutex_);
  maxbytes_ = bytes;
}

size_t MessageQueue::GetMaxBytes() {
  std::lock_guard<std::mutex> g(mutex_);
  return maxbytes_;
}

size_t MessageQueue::GetBytes() {
  std::lock_guard<std::mutex> g(mutex_);
  return bytes_;
}

void MessageQueue::SetWakeup(FileWatcher* watcher) { watcher_.store(watcher); }

// Push calls the sink's Deliver after releasing the lock, so clearing the sink here does not wait
// for a delivery under way.
void MessageQueue::SetSink(MessageSink* sink) {
  std::lock_guard<std::mutex> g(mutex_);
  sink_ = sink;
}

void MessageQueue::Wake() {
  FileWatcher* w = watcher_.load();
  if (w) w->Wake();
}

// Without a timestamp the global clock gives the time, or it stays zero when there is no clock
// yet. Zeroing the whole header first leaves no stray bytes in it.
dravex_msghdr_t Message::MakeHeader(dravex_devaddr_t addr, uint8_t type,
                                    uint8_t subtype, size_t len,
                                    double* timestamp) {
  dravex_msghdr_t hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.addr = addr;
  hdr.type = type;
  hdr.subtype = subtype;
  if (timestamp)
    hdr.timestamp = *timestamp;
  else if (GlobalTime)
    GlobalTime->GetTimeDouble(&hdr.timestamp);
  hdr.size = (uint32_t)len;
  return hdr;
}
