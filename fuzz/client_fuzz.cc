// Arbitrary bytes as what a server sends the client library: the packet
// reader, the matching of a reply to its request, the queue of what comes
// meanwhile and the dispatch of data to a proxy. The bytes arrive on a
// local socket pair, which ends after them. The first byte chooses push or
// pull mode.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "dravex/dravexc.h"
#include "dravex/dravexc_ranger.h"
#include "dravex/xdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static dravexc_client_t* client = [] {
    dravexc_client_t* c = dravexc_client_create(nullptr, "127.0.0.1", 1);
    dravexc_ranger_create(c, 0);
    dravexc_client_set_request_timeout(c, 1);
    return c;
  }();
  // What fits a socket pair's buffer without a reader.
  if (size == 0 || size > 60000) return 0;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  if (write(sv[1], data + 1, size - 1) != (ssize_t)(size - 1)) {
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  shutdown(sv[1], SHUT_WR);
  client->sock = sv[0];
  client->connected = 1;
  client->read_xdrdata_len = 0;
  client->data_requested = 0;
  client->data_received = 0;
  client->data_mode = (data[0] & 1) ? DRAVEX_DATAMODE_PULL : DRAVEX_DATAMODE_PUSH;

  void* reply = nullptr;
  if (dravexc_client_request(client, nullptr, DRAVEX_DRAVEX_REQ_DEVLIST, nullptr,
                             &reply) == 0 &&
      reply)
    dravexxdr_free_message(reply, DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_RESP_ACK,
                           DRAVEX_DRAVEX_REQ_DEVLIST);
  for (int i = 0; i < 1000 && client->sock >= 0; i++)
    if (dravexc_client_read_nonblock(client) < 0 && client->sock < 0) break;
  // What was queued meanwhile goes with the connection.
  dravex_msghdr_t h;
  while (dravexc_client_pop(client, &h, client->data) == 0)
    if (h.size > 0)
      dravexxdr_cleanup_message(client->data, h.addr.interf, h.type, h.subtype);
  if (client->sock >= 0) dravexc_client_disconnect(client);
  close(sv[1]);
  return 0;
}
