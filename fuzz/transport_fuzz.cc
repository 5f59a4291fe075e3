// Arbitrary bytes as the input of one TCP and one UDP client of the
// transports' stream parser, without sockets: the messages reach the server
// interface and a device that answers requests and takes data and commands;
// whatever the client is sent back is encoded. The first byte chooses how
// the bytes are cut into reads or datagrams.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "dravex/catalogue.h"
#include "dravex/devicetable.h"
#include "dravex/driver.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/transport.h"
#include "dravex/xdr.h"

namespace {

const uint32_t kPort = 6665;

void Quiet(int, int, const char*, int, const char*, ...) {}

// Answers every request with its own body.
class Echo : public Driver {
 public:
  explicit Echo(dravex_devaddr_t a) : Driver(nullptr, 0, false, 1024) { AddInterface(a); }
  int ProcessMessage(QueuePointer& q, dravex_msghdr_t* hdr, void* data) override {
    if (hdr->type != DRAVEX_MSGTYPE_REQ) return 0;
    dravex_msghdr_t h = *hdr;
    h.type = DRAVEX_MSGTYPE_RESP_ACK;
    Publish(q, &h, data);
    return 0;
  }
};

class Feeder : public TransportCore {
 public:
  explicit Feeder(const char* kind) : TransportCore(kind) {}
  ~Feeder() override { CloseAll(); }

  void Feed(const uint8_t* data, size_t size, size_t piece) {
    std::lock_guard<std::recursive_mutex> g(clients_mutex);
    NewClient(nullptr, host, kPort, -1, false, nullptr, QueuePointer());
    for (size_t off = 0; off < size && !clients.empty(); off += piece) {
      size_t n = size - off < piece ? size - off : piece;
      TransportClient& c = *clients[0];
      if (!c.readbuffer.Reserve(n)) break;
      memcpy(c.readbuffer.begin() + c.readbuffer.len, data + off, n);
      c.readbuffer.len += n;
      if (!ParseBuffer(0)) c.del = true;
      deviceTable->UpdateDevices();
      ResolveDeferred();
      Drain();
      DeleteClients();
    }
    CloseAll();
  }

 private:
  void Drain() {
    if (clients.empty()) return;
    TransportClient& c = *clients[0];
    while (EncodeNext(c) != 0) c.writebuffer.Clear();
    c.writebuffer.Clear();
  }
};

struct World {
  World() {
    ErrorPrint = Quiet;
    dravex_globals_init();
    itable_init();
    dravexxdr_ftable_init();
    tcp = new Feeder("TCP");
    udp = new Feeder("UDP");
    dravex_devaddr_t laser{};
    laser.host = tcp->GetHost();
    laser.robot = kPort;
    laser.interf = DRAVEX_LASER_CODE;
    new Echo(laser);
    dravex_devaddr_t map = laser;
    map.interf = DRAVEX_MAP_CODE;
    new Echo(map);
  }
  Feeder* tcp;
  Feeder* udp;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size == 0) return 0;
  size_t piece = (size_t)data[0] * 7 + 1;
  world.tcp->Feed(data + 1, size - 1, piece);
  world.udp->Feed(data + 1, size - 1, size);
  return 0;
}
