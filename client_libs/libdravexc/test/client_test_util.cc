// Shared pieces of the client-library tests.
#include "client_test_util.h"

#include <cstring>

namespace dravexc_test {

// Ties a client connection to the lifetime of an object and logs what reaches a test proxy.
// InitLogProxy registers LogPutmsg with the client, and each message handled then adds one Seen to
// the caller's log, which must outlive the proxy. Ranges builds the messages to send.
Client::Client(int port, FakeServer::Transport transport, const char* host)
    : c_(dravexc_client_create(nullptr, host, port)) {
  if (c_) dravexc_client_set_transport(c_, transport);
}

Client::~Client() {
  if (!c_) return;
  if (c_->sock >= 0) dravexc_client_disconnect(c_);
  dravexc_client_destroy(c_);
}

static void LogPutmsg(void* device, dravex_msghdr_t* h, void* data) {
  // The device record is the first member of LogProxy, so its address is also that of the proxy.
  // Moving it would break this cast.
  LogProxy* p = static_cast<LogProxy*>(device);
  Seen s{h->subtype, {}};
  if (h->type == DRAVEX_MSGTYPE_DATA && h->subtype == DRAVEX_RANGER_DATA_RANGE &&
      data) {
    auto* r = static_cast<dravex_ranger_data_range_t*>(data);
    s.ranges.assign(r->ranges, r->ranges + r->ranges_count);
  }
  p->log->push_back(s);
}

void InitLogProxy(LogProxy* p, dravexc_client_t* c, uint16_t index,
                  std::vector<Seen>* log) {
  memset(&p->dev, 0, sizeof p->dev);
  p->log = log;
  dravexc_device_init(&p->dev, c, DRAVEX_RANGER_CODE, index, LogPutmsg);
}

WireMsg Ranges(uint16_t index, const std::vector<double>& ranges) {
  dravex_ranger_data_range_t r{};
  r.ranges_count = (uint32_t)ranges.size();
  r.ranges = const_cast<double*>(ranges.data());
  return dravex_test::Msg(DRAVEX_RANGER_CODE, index, DRAVEX_MSGTYPE_DATA,
                          DRAVEX_RANGER_DATA_RANGE, &r);
}

}  // namespace dravexc_test
