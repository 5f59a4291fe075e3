#include "dravex/device.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "dravex/clock.h"
#include "dravex/driver.h"
#include "dravex/globals.h"

Device::Device(dravex_devaddr_t a, Driver* d)
    : next(nullptr), addr(a), driver(d), queues(nullptr), len(0) {
  memset(driver_name, 0, sizeof driver_name);
}

Device::~Device() { delete[] queues; }

int Device::Subscribe(QueuePointer& q) {
  if (q == NULL || !driver) return -1;
  // The queue is in place before the driver starts, so that what a worker
  // publishes at once reaches it.
  LockQueues();
  unsigned int slot = 0;
  while (slot < len && queues[slot] != NULL) slot++;
  if (slot == len) {
    unsigned int grown = len ? 2 * len : 4;
    QueuePointer* bigger = new QueuePointer[grown];
    for (unsigned int i = 0; i < len; i++) bigger[i] = queues[i];
    delete[] queues;
    queues = bigger;
    len = grown;
  }
  queues[slot] = q;
  UnlockQueues();

  int ret = driver->Subscribe(q, addr);
  if (ret == 1) ret = driver->Subscribe(addr);
  if (ret != 0) {
    LockQueues();
    if (slot < len && queues[slot] == q) queues[slot] = QueuePointer();
    UnlockQueues();
  }
  return ret;
}

int Device::Unsubscribe(QueuePointer& q) {
  if (q == NULL || !driver) return -1;
  // The slot is released first, so that each subscription is given up once
  // even when the same queue unsubscribes from two threads.
  bool found = false;
  LockQueues();
  for (unsigned int i = 0; i < len; i++) {
    if (queues[i] == q) {
      queues[i] = QueuePointer();
      found = true;
      break;
    }
  }
  UnlockQueues();
  if (!found) return -1;

  int ret = driver->Unsubscribe(q, addr);
  if (ret == 1) ret = driver->Unsubscribe(addr);
  return ret;
}

void Device::PutMsg(QueuePointer& reply, uint8_t type, uint8_t subtype,
                    void* data, size_t length, double* timestamp) {
  dravex_msghdr_t hdr = Message::MakeHeader(addr, type, subtype, length, timestamp);
  PutMsg(reply, &hdr, data, true);
}

void Device::PutMsg(QueuePointer& reply, dravex_msghdr_t* hdr, void* data,
                    bool copy) {
  dravex_msghdr_t h = *hdr;
  h.addr = addr;
  Message msg(h, data, reply, copy);
  if (driver) driver->incoming_queue->Push(msg);
}

Message* Device::Request(QueuePointer& reply, uint8_t type, uint8_t subtype,
                         void* data, size_t length, double* timestamp,
                         bool threaded) {
  (void)reply;
  if (!driver) return nullptr;
  QueuePointer answers(false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN);
  PutMsg(answers, type, subtype, data, length, timestamp);

  std::unique_ptr<Message> ack;
  // True once the answer (acknowledgement or refusal) is in.
  auto answered = [&]() {
    while (Message* m = answers->Pop()) {
      std::unique_ptr<Message> msg(m);
      dravex_msghdr_t* h = msg->GetHeader();
      if (h->subtype != subtype) continue;
      if (h->type == DRAVEX_MSGTYPE_RESP_ACK) {
        ack = std::move(msg);
        return true;
      }
      if (h->type == DRAVEX_MSGTYPE_RESP_NACK) return true;
    }
    return false;
  };
  // One slice of the wait. A driver of the main loop cannot answer while its
  // thread waits here: it is run from here.
  auto slice = [&](double s) {
    if (!threaded) driver->Update();
    if (answered()) return true;
    answers->Wait(threaded ? s : (s < 0.01 ? s : 0.01));
    return answered();
  };
  // From a worker this is one of its stopping points.
  ThreadedDriver::WorkerWait(DRAVEX_REQUEST_TIMEOUT, slice);
  return ack.release();
}

bool Device::MatchDeviceAddress(dravex_devaddr_t a, dravex_devaddr_t b) {
  uint32_t loopback = htonl(INADDR_LOOPBACK);
  bool hosts = a.host == b.host || (a.host == 0 && b.host == loopback) ||
               (a.host == loopback && b.host == 0);
  return hosts && a.robot == b.robot && a.interf == b.interf &&
         a.index == b.index;
}

void Device::AddressText(const dravex_devaddr_t& a, char* buf, size_t len) {
  char host[16];
  packedaddr_to_dottedip(host, sizeof host, a.host);
  snprintf(buf, len, "%s:%u:%s:%u", host, (unsigned)a.robot, interf_to_str(a.interf),
           (unsigned)a.index);
}
