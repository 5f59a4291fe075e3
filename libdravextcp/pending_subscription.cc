/*
 * Carries one handshake's result from the thread that finishes it to threads that poll or wait for
 * it, and lets the innermost scope on a thread collect pending handshakes. Scopes nest through a
 * thread-local pointer.
 */
#include "dravex/pending_subscription.h"

void PendingSubscription::Finish(bool ok) {
  std::lock_guard<std::mutex> g(mutex_);
  // The first result stands; a later call neither changes it nor wakes anyone.
  if (done_) return;
  done_ = true;
  ok_ = ok;
  cond_.notify_all();
}

bool PendingSubscription::Done() {
  std::lock_guard<std::mutex> g(mutex_);
  return done_;
}

bool PendingSubscription::Ok() {
  std::lock_guard<std::mutex> g(mutex_);
  return done_ && ok_;
}

bool PendingSubscription::Wait() {
  std::unique_lock<std::mutex> g(mutex_);
  cond_.wait(g, [this] { return done_; });
  return ok_;
}

void PendingSubscription::Hold() {
  std::lock_guard<std::mutex> g(mutex_);
  holders_++;
}

void PendingSubscription::Release() {
  std::lock_guard<std::mutex> g(mutex_);
  if (holders_ > 0) holders_--;
}

bool PendingSubscription::Held() {
  std::lock_guard<std::mutex> g(mutex_);
  return holders_ > 0;
}

namespace {
thread_local PendingScope* current_scope = nullptr;
}

PendingScope::PendingScope() : outer_(current_scope) { current_scope = this; }

PendingScope::~PendingScope() {
  current_scope = outer_;
  for (auto& p : items_) p->Release();
}

PendingScope* PendingScope::Current() { return current_scope; }

void PendingScope::Add(std::shared_ptr<PendingSubscription> p) {
  p->Hold();
  items_.push_back(std::move(p));
}

PendingSubscriptions PendingScope::Take() {
  PendingSubscriptions out;
  // The holds made by Add leave with the items: the destructor releases only what was not taken.
  out.swap(items_);
  return out;
}
