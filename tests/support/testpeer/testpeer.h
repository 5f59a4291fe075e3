// "testpeer": a plug-in driver that plays the devices other drivers need in
// end-to-end tests (a base, bumpers, ...), so a test can run a composing
// driver in the real server and watch what reaches the device it drives.
//
// Each device of the block's "provides" list is played by the role of its
// interface; every role publishes its data once per cycle of the block's
// "rate" (Hz, default 10) and answers the messages of its own device. What a
// role receives is printed on standard output, one line per message,
// starting "testpeer ", and flushed at once so a test reading the server's
// output sees it. Values in the configuration are taken as they go on the
// wire (metres, radians), not converted from degrees.
//
// A new role is a class derived from TestPeerRole in a file of its own and
// one line in the role table of testpeer.cc.
#ifndef DRAVEX_TESTPEER_H
#define DRAVEX_TESTPEER_H

#include <stdint.h>

#include "dravex/driver.h"

class ConfigFile;

class TestPeerRole {
 public:
  virtual ~TestPeerRole() {}
  // Once per cycle of the peer's rate, in its worker.
  virtual void Tick() {}
  // A message addressed to the role's device: 0 when handled, -1 when not
  // (a request is then refused).
  virtual int Handle(QueuePointer& reply, dravex_msghdr_t* hdr, void* data) = 0;

 protected:
  TestPeerRole(Driver* peer, dravex_devaddr_t addr) : peer_(peer), addr_(addr) {}

  // An answer to a request of the role's device, with or without a body.
  void Ack(QueuePointer& reply, dravex_msghdr_t* hdr, void* body = nullptr) {
    peer_->Publish(addr_, reply, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, body);
  }
  void Nack(QueuePointer& reply, dravex_msghdr_t* hdr) {
    peer_->Publish(addr_, reply, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
  }
  bool Is(dravex_msghdr_t* hdr, int type, int subtype) const {
    return Message::MatchMessage(hdr, type, subtype, addr_);
  }

  Driver* peer_;
  dravex_devaddr_t addr_;
};

// Reads tuple key of section into out[0..n-1]; missing values stay as they
// are. Whether the key was given at all.
bool TestPeerTuple(ConfigFile* cf, int section, const char* key, double* out, int n);
// Prints one line "testpeer <text>" on standard output and flushes it.
void TestPeerPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The roles; each reads its keys from the block's section.
TestPeerRole* TestPeerPosition2d(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf,
                                 int section);
TestPeerRole* TestPeerBumper(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf,
                             int section);
TestPeerRole* TestPeerSimulation(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf,
                                 int section);
TestPeerRole* TestPeerVectorMap(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf,
                                int section);

#endif
