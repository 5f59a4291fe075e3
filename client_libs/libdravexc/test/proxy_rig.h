// The rig of the proxy tests: a fake server that serves one device, a
// connection object connected to it, the messages of the next pull batch,
// and the commands and requests the server received.
#ifndef DRAVEXC_TEST_PROXY_RIG_H
#define DRAVEXC_TEST_PROXY_RIG_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "proxy_test_util.h"
#include "dravex_test/fake_server.h"

namespace dravexc_test {

using dravex_test::Ack;
using dravex_test::Msg;
using dravex_test::Nack;

class Rig {
 public:
  explicit Rig(uint16_t interf, uint16_t index = 0)
      : interf_(interf), fs_(FakeServer::kTcp, {{interf, index, "fake"}}), client_(fs_.port()) {
    fs_.Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DATA,
               [this](const FakeServer::Received& r) {
                 FakeServer::Answer a;
                 a.msgs.push_back(Ack(r.msg));
                 std::lock_guard<std::mutex> lock(mu_);
                 for (auto& m : batch_) a.msgs.push_back(std::move(m));
                 batch_.clear();
                 a.msgs.push_back(dravex_test::Sync());
                 return a;
               });
    connected_ = dravexc_client_connect(client_.get()) == 0;
  }

  FakeServer& fs() { return fs_; }
  dravexc_client_t* c() { return client_.get(); }
  bool connected() const { return connected_; }

  // Answers requests of this subtype with fn(request).
  template <class F>
  void Answer(uint8_t subtype, F fn) {
    fs_.Handle(interf_, DRAVEX_MSGTYPE_REQ, subtype,
               [fn](const FakeServer::Received& r) { return FakeServer::Answer{{fn(r.msg)}}; });
  }
  // Refuses requests of this subtype.
  void Refuse(uint8_t subtype) {
    Answer(subtype, [](const WireMsg& m) { return Nack(m); });
  }
  // Never answers requests of this subtype.
  void Ignore(uint8_t subtype) {
    fs_.Handle(interf_, DRAVEX_MSGTYPE_REQ, subtype,
               [](const FakeServer::Received&) { return FakeServer::Answer{}; });
  }

  // Reads one pull batch made of msgs (data of the device, as built by
  // Data()); true when the read completed.
  bool Serve(std::vector<WireMsg> msgs) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      batch_ = std::move(msgs);
    }
    return dravexc_client_read(client_.get()) != nullptr;
  }
  // A data message of the device with body encoded from `body` (NULL:
  // none).
  WireMsg Data(uint8_t subtype, const void* body, uint16_t index = 0) const {
    return Msg(interf_, index, DRAVEX_MSGTYPE_DATA, subtype, body);
  }

  // The messages of this type and subtype the server received for the
  // interface, once at least n of them arrived (fewer after 5 s).
  std::vector<WireMsg> Received(uint8_t type, uint8_t subtype, size_t n = 1) {
    std::vector<WireMsg> out;
    for (const auto& r : Got(fs_, interf_, type, subtype, n)) out.push_back(r.msg);
    return out;
  }
  // The one command of this subtype, decoded into *out; false when none or
  // several arrived or it does not decode.
  bool Command(uint8_t subtype, void* out) {
    auto cmds = Received(DRAVEX_MSGTYPE_CMD, subtype);
    return cmds.size() == 1 && cmds[0].Decode(out);
  }

 private:
  uint16_t interf_;
  FakeServer fs_;
  Client client_;
  bool connected_ = false;
  std::mutex mu_;
  std::vector<WireMsg> batch_;
};

}  // namespace dravexc_test

#endif
