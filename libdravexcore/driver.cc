/*
 * Gives drivers their shared behaviour: registering devices, counting subscriptions, passing
 * messages and answering property requests. Messages wait in incoming_queue until ProcessMessages
 * offers them to ProcessMessage, then to the property code, and refuses a request that neither
 * takes. Subscriptions are counted per driver under their own lock, so Setup runs on the first and
 * Shutdown on the last. Publishing goes either to one given queue or, under the driver lock, to
 * the queues subscribed to one of the driver's devices.
 */
#include "dravex/driver.h"

#include <stdio.h>
#include <string.h>

#include <memory>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/filewatcher.h"
#include "dravex/globals.h"

// Both constructors call this before anything that can fail, because the destructor uses the queue
// and both mutexes without checking them.
void Driver::Init(bool replace, size_t queue_maxlen) {
  error_status = 0;
  subscription_count = 0;
  alwayson = false;
  memset(&provided_addr, 0, sizeof provided_addr);
  incoming_queue = QueuePointer(replace, queue_maxlen);
  // The locks exist whatever happens to the construction, so that a failed
  // driver can be deleted like any other.
  pthread_mutex_init(&driver_mutex, nullptr);
  pthread_mutex_init(&subscription_mutex, nullptr);
}

Driver::Driver(ConfigFile* cf, int section, bool replace, size_t queue_maxlen,
               int interf) {
  Init(replace, queue_maxlen);
  if (cf->ReadDeviceAddr(&provided_addr, section, "provides", interf, -1,
                         nullptr) != 0) {
    DRAVEX_ERROR("error   : Failed to find provides block for interface %d\n",
                 interf);
    char reason[96];
    snprintf(reason, sizeof reason, "no \"provides\" entry of interface %s",
             interf_to_str((uint16_t)interf));
    SetError(-1, reason);
    return;
  }
  if (AddInterface(provided_addr) != 0) {
    // AddInterface sets a reason for a duplicate address but no error for other failures. The test
    // keeps that reason and still marks the driver as failed in the other case.
    if (GetError() == 0) SetError(-1);
    return;
  }
}

Driver::Driver(ConfigFile* cf, int section, bool replace, size_t queue_maxlen) {
  (void)cf;
  (void)section;
  Init(replace, queue_maxlen);
  // No device is entered in the table here. A driver built this way registers its addresses
  // through AddInterface.
  provided_addr.interf = DRAVEX_NOINTERF_CODE;
}

Driver::~Driver() {
  // No device may outlive its driver in the table.
  if (deviceTable) deviceTable->RemoveDevices(this);
  // Queued messages hold their senders' queues and may hold this one: drop
  // them so that no cycle keeps queues alive.
  incoming_queue->Clear();
  incoming_queue = QueuePointer();
  pending_reply_queue = QueuePointer();
  // The mutexes go last, once the devices are out of the table and the queues are released.
  pthread_mutex_destroy(&subscription_mutex);
  pthread_mutex_destroy(&driver_mutex);
}

// Code and reason are replaced together: a null reason clears the text of an earlier error.
void Driver::SetError(int code, const char* reason) {
  error_status = code;
  error_reason_ = reason ? reason : "";
}

int Driver::AddInterface(dravex_devaddr_t addr) {
  if (!deviceTable || !deviceTable->AddDevice(addr, this, false)) {
    // AddDevice does not say why it refused, so the address is looked up: if it is already there,
    // the failure is a duplicate and gets a reason of its own.
    if (deviceTable && deviceTable->GetDevice(addr, false)) {
      char text[96], reason[128];
      Device::AddressText(addr, text, sizeof text);
      DRAVEX_ERROR("error   : device %s is provided twice\n", text);
      snprintf(reason, sizeof reason, "device %s is provided twice", text);
      SetError(-1, reason);
    }
    DRAVEX_ERROR("error   : failed to add interface\n");
    return -1;
  }
  return 0;
}

// Reads the address into *addr and registers it. A failed read returns -1 without touching the
// table or the driver's error status, so the caller has to record the error.
int Driver::AddInterface(dravex_devaddr_t* addr, ConfigFile* cf, int section,
                         int interf, const char* key) {
  if (cf->ReadDeviceAddr(addr, section, "provides", interf, -1, key) != 0) {
    if (key)
      DRAVEX_ERROR("error   : Could not load interface address. %s:*:*:%s:*\n",
                   key, interf_to_str((uint16_t)interf));
    else
      DRAVEX_ERROR("error   : Could not load interface address. %s:*\n",
                   interf_to_str((uint16_t)interf));
    return -1;
  }
  return AddInterface(*addr);
}

// Without the subscription lock: drivers ask from inside Setup and Shutdown.
bool Driver::HasSubscriptions() { return subscription_count > 0; }

bool Driver::Wait(double timeout) { return incoming_queue->Wait(timeout); }
void Driver::Lock() { pthread_mutex_lock(&driver_mutex); }
void Driver::Unlock() { pthread_mutex_unlock(&driver_mutex); }
void Driver::SubscriptionLock() { pthread_mutex_lock(&subscription_mutex); }
void Driver::SubscriptionUnlock() { pthread_mutex_unlock(&subscription_mutex); }
// Does nothing here. ProcessMessages calls it on entry and after each message, at points where it
// holds no message.
void Driver::TestCancel() {}

// Passing incoming_queue makes the watcher signal this driver's queue when fd becomes ready, so
// one Wait covers both messages and descriptors.
int Driver::AddFileWatch(int fd, bool read, bool write, bool except) {
  if (!fileWatcher) return -1;
  return fileWatcher->AddFileWatch(fd, incoming_queue, read, write, except);
}

// The flags must equal those of the matching AddFileWatch: a watch added for read and write is not
// removed by a call naming read alone. One watch goes per call.
int Driver::RemoveFileWatch(int fd, bool read, bool write, bool except) {
  if (!fileWatcher) return -1;
  return fileWatcher->RemoveFileWatch(fd, incoming_queue, read, write, except);
}

// ---------------------------------------------------------------------------
// Publishing


void Driver::Publish(dravex_devaddr_t addr, QueuePointer& queue, uint8_t type,
                     uint8_t subtype, void* data, size_t len,
                     double* timestamp, bool copy) {
  dravex_msghdr_t hdr = Message::MakeHeader(addr, type, subtype, len, timestamp);
  Publish(queue, &hdr, data, copy);
}

void Driver::Publish(dravex_devaddr_t addr, uint8_t type, uint8_t subtype,
                     void* data, size_t len, double* timestamp, bool copy) {
  dravex_msghdr_t hdr = Message::MakeHeader(addr, type, subtype, len, timestamp);
  Publish(&hdr, data, copy);
}

void Driver::Publish(QueuePointer& queue, dravex_msghdr_t* hdr, void* data,
                     bool copy) {
  // Built first: without copy the message owns the payload from here on,
  // whatever becomes of the push. A refused push is reported by the queue,
  // once per overflow.
  Message msg(*hdr, data, incoming_queue, copy);
  if (queue == NULL) return;
  queue->Push(msg);
}

void Driver::Publish(dravex_msghdr_t* hdr, void* data, bool copy) {
  // Built before the lock and outside the loop, so one message serves all the queues, and without
  // copy it takes over the payload even when no device matches.
  Message msg(*hdr, data, incoming_queue, copy);
  // The base's own lock, not a stopping point: a broadcast is never cut
  // short. The device is one of the driver's own (broadcasts to another
  // driver's address reach nobody), found without the table's lock.
  Driver::Lock();
  for (Device* dev : devices_) {
    if (!Device::MatchDeviceAddress(dev->addr, hdr->addr)) continue;
    // The queue lock is taken inside the driver lock. Code that needs both must keep this order,
    // or two threads could each wait for the other.
    dev->LockQueues();
    for (unsigned int i = 0; i < dev->len; i++)
      if (dev->queues[i] != NULL) dev->queues[i]->Push(msg);
    dev->UnlockQueues();
    break;
  }
  Driver::Unlock();
}

// ---------------------------------------------------------------------------
// Subscriptions

namespace {

// Holds a driver's subscription lock and marks the thread that holds it.
class SubscriptionGuard {
 public:
  // The owner is stored after locking and cleared before unlocking, so a thread finds its own id
  // there only while it holds the lock.
  SubscriptionGuard(Driver* d, std::atomic<std::thread::id>* owner)
      : d_(d), owner_(owner) {
    d_->SubscriptionLock();
    owner_->store(std::this_thread::get_id());
  }
  ~SubscriptionGuard() {
    // A default id matches no running thread. Clearing it after the unlock could wipe the mark of
    // the next holder.
    owner_->store(std::thread::id());
    d_->SubscriptionUnlock();
  }

 private:
  Driver* d_;
  std::atomic<std::thread::id>* owner_;
};

}  // namespace

// Must be asked before a SubscriptionGuard is made, since locking the mutex again from the same
// thread would hang. Reading the owner without the lock is enough: another thread may change it
// meanwhile, but none can store this thread's id.
bool Driver::ReentrantSubscription(const char* what) {
  if (subscribing_thread_.load() != std::this_thread::get_id()) return false;
  DRAVEX_ERROR("error   : %s of a driver from its own Setup or Shutdown refused "
               "(a cycle of requirements?)\n",
               what);
  return true;
}

int Driver::Subscribe(dravex_devaddr_t addr) {
  (void)addr;
  if (ReentrantSubscription("subscription")) return -1;
  int ret = 0;
  SubscriptionGuard g(this, &subscribing_thread_);
  // Setup runs with the subscription lock held and the count still 0, so HasSubscriptions is false
  // inside it and other subscribers wait for its outcome.
  if (subscription_count == 0) ret = Setup();
  // A failed Setup leaves the count at 0, so the next subscriber tries it again.
  if (ret == 0) subscription_count++;
  return ret;
}

int Driver::Subscribe(QueuePointer& queue, dravex_devaddr_t addr) {
  (void)queue;
  (void)addr;
  // 1 means the queue form did not handle it, and Device::Subscribe goes on to the counting form.
  return 1;
}

int Driver::Unsubscribe(dravex_devaddr_t addr) {
  (void)addr;
  if (ReentrantSubscription("unsubscription")) return -1;
  int ret = 0;
  SubscriptionGuard g(this, &subscribing_thread_);
  if (subscription_count == 0) {
    ret = -1;
  } else if (subscription_count == 1) {
    // The count is still 1 while Shutdown runs. It drops to 0 even if Shutdown fails; the failure
    // is merely returned.
    ret = Shutdown();
    subscription_count = 0;
  } else {
    subscription_count--;
  }
  return ret;
}

int Driver::Unsubscribe(QueuePointer& queue, dravex_devaddr_t addr) {
  (void)queue;
  (void)addr;
  return 1;
}

// Ends all subscriptions at once: with a count of 3, Shutdown runs one time and the count goes
// straight to 0. Its result is ignored, and an Unsubscribe that comes later returns -1.
int Driver::Terminate() {
  if (ReentrantSubscription("termination")) return -1;
  SubscriptionGuard g(this, &subscribing_thread_);
  if (subscription_count != 0) {
    Shutdown();
    subscription_count = 0;
    // Signals the queue although nothing was pushed, for a thread that may be sitting in Wait.
    incoming_queue->DataAvailable();
  }
  return 0;
}

int Driver::Setup() { return 0; }
int Driver::Shutdown() { return 0; }

int Driver::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                           void* data) {
  (void)reply_queue;
  (void)hdr;
  (void)data;
  // A negative result means not handled and sends the message on to ProcessInternalMessages.
  return -1;
}

void Driver::Update() { ProcessMessages(); }

// ---------------------------------------------------------------------------
// The message loop

void Driver::ProcessMessages() { ProcessMessages(0); }

// A positive count is an upper limit, a negative one runs until the queue is empty, and 0 takes
// what is queued at the start. With 3 messages queued and a fourth pushed by a handler,
// ProcessMessages(0) takes 3 and leaves the fourth.
void Driver::ProcessMessages(int count) {
  TestCancel();
  // Messages that arrive meanwhile wait for the next call.
  if (count == 0) count = incoming_queue->GetLength();
  for (int taken = 0; count < 0 || taken < count; taken++) {
    // The loop owns the popped message. hdr and data point into it and are valid until the reset
    // below.
    std::unique_ptr<Message> msg(incoming_queue->Pop());
    if (!msg) break;
    dravex_msghdr_t* hdr = msg->GetHeader();
    void* data = msg->GetPayload();
    // A result of 0 or more counts as handled, so a ProcessMessage that accepts a request must
    // send the answer itself.
    if (ProcessMessage(msg->Queue, hdr, data) < 0 &&
        ProcessInternalMessages(msg->Queue, hdr, data) != 0) {
      DRAVEX_WARN(
          "warning : Unhandled message for driver device=%d:%d:%s:%d type=%s "
          "subtype=%d len=%d\n\n",
          hdr->addr.host, hdr->addr.robot, interf_to_str(hdr->addr.interf),
          hdr->addr.index, msgtype_to_str(hdr->type), hdr->subtype,
          (int)hdr->size);
      // The refusal lets a sender waiting in Device::Request return at once instead of sitting out
      // its time-out. Other message types expect no answer.
      if (hdr->type == DRAVEX_MSGTYPE_REQ)
        Publish(hdr->addr, msg->Queue, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype,
                nullptr, 0, nullptr, true);
    }
    // Freed before TestCancel, so an override that ends the thread there leaves no message behind.
    msg.reset();
    TestCancel();
  }
}

// ---------------------------------------------------------------------------
// Properties

namespace {

// The record kind of each property request, and whether it is a get.
bool PropertyRequestKind(uint8_t subtype, PropertyKind* kind, bool* get) {
  switch (subtype) {
    case DRAVEX_SET_BOOLPROP_REQ:
    case DRAVEX_GET_BOOLPROP_REQ:
      *kind = DRAVEX_PROPERTY_BOOL;
      break;
    case DRAVEX_SET_STRINGPROP_REQ:
    case DRAVEX_GET_STRINGPROP_REQ:
      *kind = DRAVEX_PROPERTY_STRING;
      break;
    case DRAVEX_SET_DBLPROP_REQ:
    case DRAVEX_GET_DBLPROP_REQ:
      *kind = DRAVEX_PROPERTY_DOUBLE;
      break;
    case DRAVEX_SET_INTPROP_REQ:
    case DRAVEX_GET_INTPROP_REQ:
      *kind = DRAVEX_PROPERTY_INT;
      break;
    default:
      // Neither output is set here, so the caller must not read them after false.
      return false;
  }
  *get = subtype == DRAVEX_GET_BOOLPROP_REQ || subtype == DRAVEX_GET_STRINGPROP_REQ ||
         subtype == DRAVEX_GET_DBLPROP_REQ || subtype == DRAVEX_GET_INTPROP_REQ;
  return true;
}

// Serves both as the least payload size a request may have and as the number of bytes copied into
// a reply.
size_t RecordSize(PropertyKind kind) {
  switch (kind) {
    case DRAVEX_PROPERTY_BOOL: return sizeof(dravex_prop_bool_req_t);
    case DRAVEX_PROPERTY_STRING: return sizeof(dravex_prop_string_req_t);
    case DRAVEX_PROPERTY_DOUBLE: return sizeof(dravex_prop_double_req_t);
    case DRAVEX_PROPERTY_INT: return sizeof(dravex_prop_int_req_t);
  }
  return 0;
}

// Every property record starts with the counted key.
template <class T>
const char* KeyOf(void* body, uint32_t* count) {
  *count = ((T*)body)->key_count;
  return ((T*)body)->key;
}

}  // namespace

// Returns 0 after sending an acknowledgement and -1 without sending anything; ProcessMessages
// turns that -1 into the refusal. The size is checked before the record is read, and the key
// before it is looked up.
int Driver::ProcessInternalMessages(QueuePointer& reply_queue,
                                    dravex_msghdr_t* hdr, void* data) {
  PropertyKind kind;
  bool get;
  if (hdr->type != DRAVEX_MSGTYPE_REQ || !PropertyRequestKind(hdr->subtype, &kind, &get))
    return -1;
  // The record must be there, be of the request's kind and carry a key that
  // ends within its count.
  if (!data || hdr->size < RecordSize(kind)) return -1;
  uint32_t key_count = 0;
  const char* key = nullptr;
  switch (kind) {
    case DRAVEX_PROPERTY_BOOL: key = KeyOf<dravex_prop_bool_req_t>(data, &key_count); break;
    case DRAVEX_PROPERTY_STRING: key = KeyOf<dravex_prop_string_req_t>(data, &key_count); break;
    case DRAVEX_PROPERTY_DOUBLE: key = KeyOf<dravex_prop_double_req_t>(data, &key_count); break;
    case DRAVEX_PROPERTY_INT: key = KeyOf<dravex_prop_int_req_t>(data, &key_count); break;
  }
  // The terminator must lie inside the count: "rate" with a count of 5 passes, with a count of 4
  // it is refused, since GetProperty would read past the counted bytes.
  if (!key || key_count == 0 || !memchr(key, 0, key_count)) return -1;
  Property* prop = property_bag.GetProperty(key);
  // The kinds must agree because the property reads or writes the record in the layout of its own
  // kind.
  if (!prop || prop->Kind() != kind) return -1;

  if (get) {
    // A copy of the request's record with the value filled in; Publish
    // copies it deeply before it goes.
    union {
      dravex_prop_bool_req_t b;
      dravex_prop_string_req_t s;
      dravex_prop_double_req_t d;
      dravex_prop_int_req_t i;
    } record;
    memcpy(&record, data, RecordSize(kind));
    prop->ValueToRequest(&record);
    // The copy is required here: record lives on this function's stack.
    Publish(hdr->addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype,
            &record, RecordSize(kind), nullptr, true);
  } else {
    // Read-only applies to sets from clients; gets are answered above, and RegisterProperty may
    // still load a configured value.
    if (prop->ReadOnly()) return -1;
    prop->ValueFromRequest(data);
    Publish(hdr->addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype,
            nullptr, 0, nullptr, true);
  }
  return 0;
}

bool Driver::RegisterProperty(const char* key, Property* prop, ConfigFile* cf,
                              int section) {
  // Added first, so a refused property never reads its configuration. Without a configuration file
  // it keeps the value it came with.
  if (!property_bag.AddProperty(key, prop)) return false;
  if (cf) prop->LoadConfig(cf, section);
  return true;
}

bool Driver::RegisterProperty(Property* prop, ConfigFile* cf, int section) {
  // Checked here because the key is taken from the property itself.
  if (!prop) return false;
  return RegisterProperty(prop->Key(), prop, cf, section);
}
