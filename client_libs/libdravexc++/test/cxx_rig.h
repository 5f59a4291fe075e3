// The rig of the class-layer tests: a fake server serving audio:0 and
// joystick:0 to a DravexClient, and the data it pushes.
#ifndef DRAVEXCXX_TEST_CXX_RIG_H
#define DRAVEXCXX_TEST_CXX_RIG_H

#include <chrono>
#include <functional>
#include <vector>

#include "dravex/dravexc++.h"
#include "dravex_test/fake_server.h"

namespace dravexcxx_test {

using dravex_test::FakeServer;
using dravex_test::WireMsg;

struct Rig {
  Rig()
      : fs(FakeServer::kTcp, {{DRAVEX_AUDIO_CODE, 0, "fake"}, {DRAVEX_JOYSTICK_CODE, 0, "fake"}}),
        client("127.0.0.1", static_cast<unsigned>(fs.port())) {}

  // Pushes the messages and reads until pred() holds; false after 5 s.
  bool Push(std::vector<WireMsg> msgs, const std::function<bool()>& pred) {
    fs.Send(std::move(msgs));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      client.Read();
    }
    return true;
  }
  WireMsg Data(uint16_t interf, uint8_t subtype, const void* body) {
    return dravex_test::Msg(interf, 0, DRAVEX_MSGTYPE_DATA, subtype, body);
  }
  // Answers the audio request subtype with fn(request).
  void Answer(uint8_t subtype, std::function<WireMsg(const WireMsg&)> fn) {
    fs.Handle(DRAVEX_AUDIO_CODE, DRAVEX_MSGTYPE_REQ, subtype,
              [fn](const FakeServer::Received& r) { return FakeServer::Answer{{fn(r.msg)}}; });
  }

  FakeServer fs;
  DravexCc::DravexClient client;
};

}  // namespace dravexcxx_test

#endif
