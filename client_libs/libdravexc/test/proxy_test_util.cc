// The push-mode link of the data-proxy tests.
#include "proxy_test_util.h"

#include <gtest/gtest.h>

namespace dravexc_test {

// Brings up a push-mode connection to a fake server and moves messages across it: Deliver carries
// server messages to the client's proxies, and Got collects what the client sent.
PushLink::PushLink()
    : server_(new FakeServer(FakeServer::kTcp)),
      client_(new Client(server_->port())) {
  EXPECT_EQ(dravexc_client_connect(c()), 0) << dravexc_error_str();
  EXPECT_EQ(dravexc_client_datamode(c(), DRAVEX_DATAMODE_PUSH), 0) << dravexc_error_str();
}

std::vector<int> PushLink::Deliver(const std::vector<WireMsg>& msgs) {
  server_->Send(msgs);
  std::vector<int> results;
  for (size_t i = 0; i < msgs.size(); i++) {
    // A timeout and a failed wait both count as 0, and the loop goes on, so results keeps one
    // entry per message sent.
    if (dravexc_client_internal_peek(c(), 5000) <= 0) {
      results.push_back(0);
      continue;
    }
    results.push_back(dravexc_client_read_nonblock_withproxy(c(), nullptr));
  }
  return results;
}

dravex_msghdr_t Header(uint16_t interf, uint8_t type, uint8_t subtype, uint32_t size) {
  dravex_msghdr_t h{};
  h.addr.interf = interf;
  h.type = type;
  h.subtype = subtype;
  h.size = size;
  return h;
}

std::vector<FakeServer::Received> Got(FakeServer& fs, uint16_t interf, uint8_t type,
                                      uint8_t subtype, size_t n) {
  std::vector<FakeServer::Received> out;
  FakeServer::WaitFor([&] {
    // Each poll rescans the whole record, so the list is emptied first to avoid duplicates. A
    // timeout is not reported; the caller sees it as a short list.
    out.clear();
    for (const FakeServer::Received& r : fs.received())
      if (r.msg.hdr.addr.interf == interf && r.msg.hdr.type == type &&
          r.msg.hdr.subtype == subtype)
        out.push_back(r);
    return out.size() >= n;
  });
  return out;
}

}  // namespace dravexc_test
