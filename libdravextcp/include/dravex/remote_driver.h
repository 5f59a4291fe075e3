// Drivers that stand for a device of another server.
//
// A RemoteDriver gives every local subscriber of its device a connection of
// its own to the other server. Commands and requests of a subscriber go out
// on the subscriber's connection; data and replies that come back on a
// connection go to that connection's subscriber only, so that two local
// subscribers never see each other's answers or twice the same scan. How a
// connection reaches the other server is the derived driver's business
// (CreateConnection).
//
// Failures of a connection are thrown as const char* texts (after their
// diagnostics); the driver turns them into a refused subscription.
#ifndef DRAVEX_REMOTE_DRIVER_H
#define DRAVEX_REMOTE_DRIVER_H

#include <list>
#include <map>
#include <mutex>
#include <utility>

#include "dravex/driver.h"

// Orders queue handles by the queue they share.
struct DravexQueueCompare {
  bool operator()(const QueuePointer& a, const QueuePointer& b) const {
    return a.get() < b.get();
  }
};

// One link to another server, carrying one remote device.
class RemoteConnection {
 public:
  RemoteConnection();
  virtual ~RemoteConnection();
  RemoteConnection(const RemoteConnection&) = delete;
  RemoteConnection& operator=(const RemoteConnection&) = delete;

  // Opens the link; returns the queue through which the local side talks to
  // the other server (null when the link cannot be reopened).
  virtual QueuePointer Connect();
  // Hands the queue back and, in derived connections, forgets it.
  virtual QueuePointer Disconnect();
  virtual void Subscribe(dravex_devaddr_t addr);
  virtual void Unsubscribe(dravex_devaddr_t addr);
  // A message for the remote device.
  virtual void PutMsg(dravex_msghdr_t* hdr, void* body);
  // Run by the driver at every pass of the server's loop: a connection that
  // was lost may try again here. Must not wait.
  virtual void Maintain();

  int use_count;
  QueuePointer queue;
};

class RemoteDriver : public Driver {
 public:
  RemoteDriver(ConfigFile* cf, int section);
  // Closes the connections still open.
  ~RemoteDriver() override;

  using Driver::Subscribe;
  using Driver::Unsubscribe;
  // The first subscription of a queue opens its connection (which may take
  // the connection's handshake time); a repeated one shares it. 0 or -1;
  // the driver's own subscription count is not used.
  int Subscribe(QueuePointer& queue, dravex_devaddr_t addr) override;
  // The last subscription of a queue closes its connection. 0, or -1 for a
  // queue that holds no subscription of addr.
  int Unsubscribe(QueuePointer& queue, dravex_devaddr_t addr) override;
  // Relays commands and requests of subscribers to their connections, and
  // data and replies of a connection to its subscriber. A request from a
  // queue without subscription is refused.
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                     void* data) override;
  // Relays what came in, then lets every connection look after itself.
  void Update() override;

  // Opens a connection for queue and subscribes it to addr; 0 or -1.
  virtual int Connect(const QueuePointer& queue, const dravex_devaddr_t& addr);
  // Unsubscribes and closes the connection of queue; 0, or -1 when queue has
  // none.
  virtual int Disconnect(const QueuePointer& queue, const dravex_devaddr_t& addr);
  virtual RemoteConnection* CreateConnection() = 0;

 private:
  // Unsubscribes, disconnects and deletes conn.
  static void Close(RemoteConnection* conn, const dravex_devaddr_t& addr);

  // Guards the two maps; never held while a connection talks to the other
  // server, so the main loop keeps relaying while a handshake runs.
  std::mutex maps_mutex_;
  // Each subscriber's connection and the subscriptions it made through it
  // (one entry per Subscribe).
  std::map<QueuePointer, std::pair<RemoteConnection*, std::list<dravex_devaddr_t>>,
           DravexQueueCompare>
      connections_;
  // A connection's queue (the reply queue of what the other server sends)
  // to the subscriber it serves.
  std::map<QueuePointer, QueuePointer, DravexQueueCompare> subscribers_;
};

#endif
