// Subscriptions that are completed away from the server's loop.
//
// Subscribing to a device of another server takes a handshake over the
// network. The loop must not wait for it, so the remote driver runs the
// handshake on a thread of its own and hands out a PendingSubscription that
// tells when it ended and how. A thread other than the loop's simply waits
// for it. The loop instead opens a PendingScope around the subscription it
// makes for a client: the pending subscriptions started inside are collected
// there, and the client's answer is sent when they have all ended.
#ifndef DRAVEX_PENDING_SUBSCRIPTION_H
#define DRAVEX_PENDING_SUBSCRIPTION_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class PendingSubscription {
 public:
  // By the handshake, once: the outcome.
  void Finish(bool ok);
  bool Done();
  // Whether it ended with success (false while running).
  bool Ok();
  // Blocks until it ended; its outcome.
  bool Wait();

  // A holder (a client waiting for its answer) decides what a failure
  // means; meanwhile the driver does not try again on its own.
  void Hold();
  void Release();
  bool Held();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
  bool ok_ = false;
  int holders_ = 0;
};

using PendingSubscriptions = std::vector<std::shared_ptr<PendingSubscription>>;

// Collects the pending subscriptions the calling thread starts while the
// scope lives (scopes nest; the innermost collects).
class PendingScope {
 public:
  PendingScope();
  ~PendingScope();
  PendingScope(const PendingScope&) = delete;
  PendingScope& operator=(const PendingScope&) = delete;

  // The calling thread's innermost scope, or NULL.
  static PendingScope* Current();
  // Held until the collector releases it.
  void Add(std::shared_ptr<PendingSubscription> p);
  PendingSubscriptions Take();

 private:
  PendingScope* outer_;
  PendingSubscriptions items_;
};

#endif
