/*
 * Relays messages between local subscribers and a device on another server, with one connection
 * for each subscribing queue. connections_ leads from a subscriber's queue to its connection and
 * list of subscriptions, while subscribers_ leads from the connection's queue back to the
 * subscriber. A queue's first subscription opens the connection and its last unsubscription closes
 * it. maps_mutex_ guards both maps but is released while a connection subscribes or closes,
 * because subscribing may wait for a handshake.
 */
#include "dravex/remote_driver.h"

#include <string.h>

#include <vector>

#include "dravex/device.h"
#include "dravex/error.h"

namespace {

bool SameAddress(const dravex_devaddr_t& a, const dravex_devaddr_t& b) {
  return a.host == b.host && a.robot == b.robot && a.interf == b.interf &&
         a.index == b.index;
}

}  // namespace

// ---------------------------------------------------------------------------
// RemoteConnection

RemoteConnection::RemoteConnection() : use_count(0) {}

RemoteConnection::~RemoteConnection() {
  // The derived part is already destroyed here, so no override could run; a derived class must
  // close its own socket in its own destructor.
  if (use_count != 0) RemoteConnection::Disconnect();
  queue = QueuePointer();
}

QueuePointer RemoteConnection::Connect() { return queue; }
QueuePointer RemoteConnection::Disconnect() { return queue; }
void RemoteConnection::Subscribe(dravex_devaddr_t) { use_count++; }
void RemoteConnection::Unsubscribe(dravex_devaddr_t) { use_count--; }

void RemoteConnection::PutMsg(dravex_msghdr_t*, void*) {
  throw "unimplemented";
}

void RemoteConnection::Maintain() {}

// ---------------------------------------------------------------------------
// RemoteDriver

RemoteDriver::RemoteDriver(ConfigFile* cf, int section)
    : Driver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN) {}

RemoteDriver::~RemoteDriver() {
  std::vector<std::pair<RemoteConnection*, dravex_devaddr_t>> open;
  {
    std::lock_guard<std::mutex> g(maps_mutex_);
    for (auto& c : connections_)
      open.emplace_back(c.second.first, c.second.second.front());
    connections_.clear();
    subscribers_.clear();
  }
  for (auto& c : open) Close(c.first, c.second);
}

// Deletes conn, so it must be out of connections_ first, or Update would call Maintain on a freed
// object.
void RemoteDriver::Close(RemoteConnection* conn, const dravex_devaddr_t& addr) {
  try {
    conn->Unsubscribe(addr);
  } catch (const char* why) {
    // The connection has said why; the local side is released all the same.
    DRAVEX_MSG(2, "remote unsubscription: %s\n", why);
  }
  conn->Disconnect();
  delete conn;
}

int RemoteDriver::Subscribe(QueuePointer& queue, dravex_devaddr_t addr) {
  if (queue == NULL) return -1;  // a remote device serves subscribers only
  {
    std::lock_guard<std::mutex> g(maps_mutex_);
    auto it = connections_.find(queue);
    if (it != connections_.end()) {
      if (!SameAddress(it->second.second.front(), addr)) {
        // A connection carries one device.
        DRAVEX_ERROR("error   : remote connection already serves another device\n");
        return -1;
      }
      // Repeats are counted by list entries: after two subscriptions the first Unsubscribe erases
      // one entry and returns 0, and the second closes the connection.
      it->second.second.push_back(addr);
      return 0;
    }
  }
  return Connect(queue, addr);
}

int RemoteDriver::Unsubscribe(QueuePointer& queue, dravex_devaddr_t addr) {
  {
    std::lock_guard<std::mutex> g(maps_mutex_);
    auto it = connections_.find(queue);
    if (it == connections_.end()) return -1;
    std::list<dravex_devaddr_t>& subs = it->second.second;
    auto s = subs.begin();
    while (s != subs.end() && !SameAddress(*s, addr)) ++s;
    if (s == subs.end()) return -1;
    if (subs.size() > 1) {
      subs.erase(s);
      return 0;
    }
  }
  // The last entry is left for Disconnect, which looks the queue up again because the lock was
  // released in between, and returns -1 if another thread has removed it.
  return Disconnect(queue, addr);
}

int RemoteDriver::Connect(const QueuePointer& queue, const dravex_devaddr_t& addr) {
  RemoteConnection* conn = CreateConnection();
  if (!conn) return -1;
  QueuePointer remote;
  try {
    remote = conn->Connect();
    // Thrown so that a null queue takes the same cleanup path as a failed Connect or Subscribe;
    // remote is then null and there is no map entry to erase.
    if (remote == NULL) throw "Connection closed";
    // Known before the handshake ends: the other server may send data as
    // soon as it has granted the subscription.
    {
      std::lock_guard<std::mutex> g(maps_mutex_);
      subscribers_[remote] = queue;
    }
    conn->Subscribe(addr);
  } catch (const char* why) {
    DRAVEX_MSG(2, "remote subscription: %s\n", why);
    if (remote != NULL) {
      std::lock_guard<std::mutex> g(maps_mutex_);
      subscribers_.erase(remote);
    }
    conn->Disconnect();
    delete conn;
    return -1;
  }

  RemoteConnection* spare = nullptr;
  {
    std::lock_guard<std::mutex> g(maps_mutex_);
    auto ins = connections_.emplace(
        queue, std::make_pair(conn, std::list<dravex_devaddr_t>{addr}));
    if (!ins.second) {
      // The same queue subscribed from another thread meanwhile: share
      // that connection.
      ins.first->second.second.push_back(addr);
      // Erased before the lock is released, so the spare connection's data cannot reach the
      // subscriber as a second copy while it is being closed.
      subscribers_.erase(remote);
      spare = conn;
    }
  }
  if (spare) Close(spare, addr);
  return 0;
}

int RemoteDriver::Disconnect(const QueuePointer& queue, const dravex_devaddr_t& addr) {
  RemoteConnection* conn = nullptr;
  {
    std::lock_guard<std::mutex> g(maps_mutex_);
    auto it = connections_.find(queue);
    if (it == connections_.end()) return -1;
    conn = it->second.first;
    subscribers_.erase(conn->queue);
    // Update and ProcessMessage use connections only under this lock, so once the entry is gone
    // neither can still be using conn when Close deletes it.
    connections_.erase(it);
  }
  Close(conn, addr);
  return 0;
}

void RemoteDriver::Update() {
  Driver::Update();
  std::lock_guard<std::mutex> g(maps_mutex_);
  // The lock keeps each connection alive during its Maintain, which therefore must not call back
  // into a method here that takes maps_mutex_.
  for (auto& c : connections_) c.second.first->Maintain();
}

int RemoteDriver::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                                 void* data) {
  std::lock_guard<std::mutex> g(maps_mutex_);
  // The reply queue gives the direction: a connection's queue marks a message from the other
  // server, to be published to its subscriber, and a subscriber's queue marks one to send out.
  auto from_remote = subscribers_.find(reply_queue);
  if (from_remote != subscribers_.end()) {
    if (hdr->type != DRAVEX_MSGTYPE_DATA && hdr->type != DRAVEX_MSGTYPE_RESP_ACK &&
        hdr->type != DRAVEX_MSGTYPE_RESP_NACK)
      return -1;
    Publish(from_remote->second, hdr, data, true);
    return 0;
  }

  auto sub = connections_.find(reply_queue);
  if (sub == connections_.end()) {
    // What a connection that has just been closed still delivered.
    if (hdr->type == DRAVEX_MSGTYPE_DATA || hdr->type == DRAVEX_MSGTYPE_RESP_ACK ||
        hdr->type == DRAVEX_MSGTYPE_RESP_NACK || hdr->type == DRAVEX_MSGTYPE_SYNC)
      return 0;
    return -1;
  }
  // Outward, commands and requests alone are relayed; a failed PutMsg, including the base class's
  // throw, becomes a warning and -1.
  if (hdr->type != DRAVEX_MSGTYPE_CMD && hdr->type != DRAVEX_MSGTYPE_REQ) return -1;
  try {
    sub->second.first->PutMsg(hdr, data);
  } catch (const char* why) {
    DRAVEX_WARN("warning : failed to relay message to remote device: %s\n", why);
    return -1;
  }
  return 0;
}
