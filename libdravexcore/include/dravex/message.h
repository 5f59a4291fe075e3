// Messages and message queues: the only channel between drivers, and between
// drivers and the transports' clients.
//
// A Message is a header, a payload and the queue that answers go to. Copies
// of one message (every queue it is pushed into keeps its own) share the
// payload, which is released with the last of them.
//
// A MessageQueue is bounded and safe from any thread. It can replace an older
// queued message of a kind by a newer one, hold back what does not match a
// filter, and, in pull mode, hold data until the reader asks for a batch.
#ifndef DRAVEX_MESSAGE_H
#define DRAVEX_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "dravex/dravex.h"
#include "dravex/xdr.h"

// The byte bound of a client's queue (besides its count of messages): data
// beyond it are dropped, oldest first.
#define DRAVEX_CLIENT_QUEUE_MAXBYTES ((size_t)64 * 1024 * 1024)

class FileWatcher;
class MessageQueue;

// A shared handle to a MessageQueue; the queue lives while any handle does.
class QueuePointer {
 public:
  QueuePointer() = default;
  // A new queue of at most maxlen messages; replace is its default rule for
  // a newer data or command message of a kind already queued.
  QueuePointer(bool replace, size_t maxlen);

  MessageQueue* operator->() const { return q_.get(); }
  MessageQueue& operator*() const { return *q_; }
  MessageQueue* get() const { return q_.get(); }

  bool operator==(const QueuePointer& o) const { return q_ == o.q_; }
  bool operator!=(const QueuePointer& o) const { return q_ != o.q_; }
  bool operator<(const QueuePointer& o) const { return q_.get() < o.q_.get(); }
  // Comparison with NULL.
  bool operator==(const void* p) const { return q_.get() == p; }
  bool operator!=(const void* p) const { return q_.get() != p; }

 private:
  std::shared_ptr<MessageQueue> q_;
};

class Message {
 public:
  // With copy the message owns a deep copy of data (the kind's clone
  // function; a kind without codec is copied by hdr.size bytes). Without
  // copy it takes data over: data must come from malloc, arrays included,
  // and is released by the kind's free function with the last copy of the
  // message. The header's size becomes the payload's in-memory size (the
  // caller's size is kept only for kinds without codec); NULL data gives 0.
  Message(const dravex_msghdr_t& hdr, void* data, QueuePointer& reply,
          bool copy = true);
  Message(const dravex_msghdr_t& hdr, void* data, bool copy = true);
  // Shares the payload.
  Message(const Message& rhs);
  // Takes rhs's reply queue and payload over; rhs is left without them.
  Message(Message&& rhs) noexcept;
  Message& operator=(const Message&) = delete;
  ~Message();

  // The queue that answers to this message go to (null when none).
  QueuePointer Queue;

  dravex_msghdr_t* GetHeader() { return &header_; }
  void* GetPayload() { return payload_ ? payload_->data : nullptr; }
  size_t GetDataSize() { return header_.size; }
  // What the message holds in memory: its header and the deep size of its
  // body (arrays included), which bounds a queue by bytes.
  size_t GetByteSize() const {
    return sizeof header_ + (payload_ ? payload_->bytes : 0);
  }

  // A header for addr stamped with *timestamp, or the global clock's time
  // when timestamp is NULL. len is kept as the size: the message layer sizes
  // bodies of the catalogue itself, and only a kind without codec, which is
  // copied flat, needs it.
  static dravex_msghdr_t MakeHeader(dravex_devaddr_t addr, uint8_t type,
                                    uint8_t subtype, size_t len,
                                    double* timestamp);

  // The body's wire encoding, made once for all copies of the message: a
  // broadcast that reaches many clients is encoded once. NULL without body,
  // without codec or when encoding fails.
  const std::vector<char>* EncodedBody();
  // Whether other copies share the body, or its encoding already exists:
  // then EncodedBody saves work.
  bool EncodingShared();

  static bool MatchMessage(dravex_msghdr_t* hdr, int type, int subtype) {
    return (type < 0 || hdr->type == (uint8_t)type) &&
           (subtype < 0 || hdr->subtype == (uint8_t)subtype);
  }
  static bool MatchMessage(dravex_msghdr_t* hdr, int type, int subtype,
                           dravex_devaddr_t addr) {
    return MatchMessage(hdr, type, subtype) && hdr->addr.host == addr.host &&
           hdr->addr.robot == addr.robot && hdr->addr.interf == addr.interf &&
           hdr->addr.index == addr.index;
  }

 private:
  void Init(const dravex_msghdr_t& hdr, void* data, bool copy);

  dravex_msghdr_t header_;
  // Released by the kind's free function with the last copy.
  // The body, shared by every copy of the message, with its encoding once
  // a transport made it.
  struct Body {
    void* data = nullptr;
    size_t bytes = 0;
    dravex_free_fn_t free_fn = nullptr;
    std::mutex lock;
    int encoded = 0;  // 0 not yet, 1 made, -1 failed
    std::vector<char> wire;
    ~Body();
  };
  std::shared_ptr<Body> payload_;
};

// Where a queue may hand an answer straight to its reader instead of queueing
// it: a transport's client that writes it to its socket at once, from the
// pushing thread. The queue asks under its own lock; Begin must not block.
class MessageSink {
 public:
  virtual ~MessageSink() {}
  // Whether the message can go now, ahead of nothing: true claims the reader
  // (its buffers empty, nobody else writing) until Deliver returns.
  virtual bool Begin() = 0;
  // Writes the claimed message (called without the queue's lock) and lets
  // the reader go.
  virtual void Deliver(Message& msg) = 0;
};

// Whether a newer message of a kind replaces an older queued one; -1 in a
// field matches anything.
struct MessageReplaceRule {
  int host, robot, interf, index, type, subtype;
  bool replace;
  bool Match(const dravex_msghdr_t* hdr) const;
};

class MessageQueue {
 public:
  MessageQueue(bool replace, size_t maxlen);
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Queues the queue's own copy of msg. A data or command message replaces
  // the queued messages of the same address and kind when the rules say so;
  // requests and replies are never replaced.
  //
  // Answers (types 4 and 6) and syncs are never refused: when the queue is
  // full the oldest data message makes room (or, with no data queued, the
  // answer goes past the bound). A data, command or request message is
  // refused (false) when the queue holds its maximum of messages. With a
  // byte bound, the oldest data messages are dropped until the new message
  // fits (a message alone in the queue always fits). Every refused or
  // dropped message is counted in the next sync of subtype 2; one line
  // reports each overflow episode with its count when the episode ends (the
  // next message taken without loss, or the queue's end).
  bool Push(Message& msg);
  // Queues a copy ahead of everything, past the length bound and without
  // replacement (answers that must reach the reader first). have_lock: the
  // caller holds the queue's lock (Lock()).
  void PushFront(Message& msg, bool have_lock);
  // The next deliverable message, or NULL; the caller deletes it.
  Message* Pop();
  // The same into out, without an allocation; false when none.
  bool PopInto(std::optional<Message>& out);
  // Releases every queued message, delivered or not.
  void Clear();

  // Messages queued, held back or not.
  int GetLength();
  bool Empty() { return head_.load() == nullptr; }

  // Blocks until a message can be popped, DataAvailable is called or,
  // with a positive timeout in seconds, the time runs out (false). 0 means
  // no limit. A DataAvailable call that came while nobody waited ends the
  // next wait at once.
  bool Wait(double timeout = 0);
  void DataAvailable();

  // While a filter is set only messages matching all six fields (-1:
  // anything) are delivered; the others stay queued, in order.
  void SetFilter(int host, int robot, int interf, int index, int type,
                 int subtype);
  void ClearFilter();

  // Rules are tried in the order added; a rule with the same six fields as
  // an existing one changes that one. No rule matching: the queue's default.
  void AddReplaceRule(int host, int robot, int interf, int index, int type,
                      int subtype, int replace);
  void AddReplaceRule(const dravex_devaddr_t& addr, int type, int subtype,
                      int replace);
  void SetReplace(bool replace);

  // Pull mode holds data messages until the reader asks for them with
  // SetDataRequested(true, ...): the data queued at that moment are then
  // released, followed by one sync message (type 5; subtype 2 with the count
  // of refused messages when the queue dropped any since the last sync). With
  // no data queued the batch is the next data message to arrive.
  // Leaving pull mode releases the held data at once (a waiter wakes).
  void SetPull(bool pull);
  bool GetPull() { return pull_; }
  void SetDataRequested(bool requested, bool have_lock);
  bool GetDataRequested();

  // A queue read by the server's main loop: every message queued wakes the
  // watcher's Wait (NULL: none).
  void SetWakeup(FileWatcher* watcher);

  // Answers (types 4 and 6) pushed while nothing is queued go to the sink
  // at once (NULL: none), unless the pushing thread is the one that waits
  // on the queue's watcher: that thread writes its clients itself. Clearing
  // the sink waits for a Begin in progress to finish.
  void SetSink(MessageSink* sink);

  // The queue's lock, for the have_lock forms.
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  size_t GetMaxLength() const { return maxlen_; }
  // Messages refused or dropped since the queue was made.
  uint64_t GetDropped();

  // The byte bound (GetByteSize of the queued messages); 0, the default,
  // means none. Client queues are bounded by DRAVEX_CLIENT_QUEUE_MAXBYTES.
  void SetMaxBytes(size_t bytes);
  size_t GetMaxBytes();
  size_t GetBytes();

 private:
  // A queued message, kept in the element itself; elements are reused, so
  // a queue in steady use allocates nothing per message.
  struct Element {
    Message* msg;  // in slot
    Element* prev;
    Element* next;
    bool in_batch;
    alignas(Message) unsigned char slot[sizeof(Message)];
  };
  // Spare elements a queue keeps for reuse.
  static const size_t kSpareElements = 64;
  Element* NewElement(Message& msg, Element* prev, Element* next, bool in_batch);
  // Releases the element's message and keeps the element for reuse.
  void FreeElement(Element* e);
  // Unlinks the next deliverable element and ends its batch; NULL when none
  // (a pending sync is the caller's).
  Element* TakeDeliverable();

  // One overflow episode: its first lost message's kind and its count.
  struct Overflow {
    bool open = false;
    dravex_msghdr_t first;
    uint32_t count = 0;
  };

  bool CheckReplace(const dravex_msghdr_t* hdr);
  // Drops the oldest data message (counted); false when none is queued.
  bool DropOldestData();
  void NoteLoss(const dravex_msghdr_t* hdr);
  // Ends an open episode; the report is printed by Report, outside the lock.
  Overflow CloseEpisode();
  static void Report(const Overflow& o);
  void Remove(Element* e);
  bool PassesFilter(const dravex_msghdr_t* hdr) const;
  bool Deliverable(const Element* e) const;
  bool AnyDeliverable() const;
  void Unlink(Element* e);
  void Wake();
  Message* MakeSync();

  std::mutex mutex_;
  std::condition_variable cond_;
  std::atomic<Element*> head_{nullptr};
  Element* tail_ = nullptr;
  size_t length_ = 0;
  size_t maxlen_;
  bool replace_;
  std::vector<MessageReplaceRule> rules_;

  bool filter_on_ = false;
  int filter_host_ = -1, filter_robot_ = -1, filter_interf_ = -1,
      filter_index_ = -1, filter_type_ = -1, filter_subtype_ = -1;

  std::atomic<bool> pull_{false};
  bool data_requested_ = false;
  bool await_data_ = false;  // requested with nothing queued
  size_t batch_count_ = 0;   // batch messages not yet popped
  bool sync_pending_ = false;
  uint32_t dropped_since_sync_ = 0;
  uint64_t dropped_total_ = 0;
  size_t maxbytes_ = 0;
  size_t bytes_ = 0;
  Overflow overflow_;

  bool wake_pending_ = false;
  std::atomic<FileWatcher*> watcher_{nullptr};
  std::vector<Element*> spare_;
  // When a Wait last ended with something to read; a Wait soon after looks
  // for a while before it sleeps.
  static constexpr std::chrono::microseconds kBusySpan{1000};
  static constexpr std::chrono::microseconds kSpin{100};
  std::atomic<std::chrono::steady_clock::time_point> last_woken_{};
  MessageSink* sink_ = nullptr;
};

#endif
