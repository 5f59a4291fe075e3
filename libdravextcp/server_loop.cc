/*
 * Drives the server from one thread: Run repeats Pass until a stop or a failure, and a pass
 * accepts, reads, updates the devices and then writes.
 */
#include "dravex/server_loop.h"

#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/filewatcher.h"
#include "dravex/globals.h"
#include "dravex/tcp.h"
#include "dravex/udp.h"

ServerLoop::ServerLoop(DravexTCP* tcp, DravexUDP* udp) : tcp_(tcp), udp_(udp) {}

bool ServerLoop::Pass() {
  // One poll for the pass: the readers take what it saw.
  if (fileWatcher->Wait(0.01) > 0) {
    if (tcp_ && tcp_->AcceptPolled() < 0) {
      DRAVEX_ERROR("error   : failed while accepting new TCP connections\n");
      return false;
    }
    if (tcp_ && tcp_->ReadPolled() < 0) {
      DRAVEX_ERROR("error   : failed while reading from TCP clients\n");
      return false;
    }
    if (udp_ && udp_->ReadPolled() < 0) {
      DRAVEX_ERROR("error   : failed while reading from UDP clients\n");
      return false;
    }
  }
  // Done even when the poll saw nothing, so devices and queued output do not depend on incoming
  // traffic.
  deviceTable->UpdateDevices();
  if (tcp_ && tcp_->Write(false) < 0) {
    DRAVEX_ERROR("error   : failed while writing to TCP clients\n");
    return false;
  }
  if (udp_ && udp_->Write() < 0) {
    DRAVEX_ERROR("error   : failed while writing to UDP clients\n");
    return false;
  }
  return true;
}

bool ServerLoop::Quitting() const { return dravex_quit || stop_.load(); }

bool ServerLoop::Run() {
  if (tcp_) tcp_->SetLoopThread();
  while (!Quitting())
    if (!Pass()) return false;
  return true;
}

void ServerLoop::Stop() {
  // Set before the wake-up, so the loop finds the flag when it wakes; without the wake-up it would
  // first wait out its poll.
  stop_.store(true);
  if (fileWatcher) fileWatcher->Wake();
}
