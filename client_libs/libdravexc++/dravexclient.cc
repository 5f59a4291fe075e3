// The connection class and the proxy base.
#include <poll.h>

#include "dravex/dravexc++.h"

namespace DravexCc {

DravexClient::DravexClient(const std::string& aHost, unsigned aPort, int aTransport)
    : mClient(dravexc_client_create(nullptr, aHost.c_str(), static_cast<int>(aPort))) {
  if (!mClient) throw DravexError("DravexClient::DravexClient()", "could not create", -1);
  dravexc_client_set_transport(mClient, aTransport);
  // Push mode: data come without being asked for, so that waiting for them
  // never holds the mutex through a data request and its reply.
  if (dravexc_client_connect(mClient) != 0 ||
      dravexc_client_datamode(mClient, DRAVEX_DATAMODE_PUSH) != 0) {
    std::string why = dravexc_error_str();
    if (mClient->sock >= 0) dravexc_client_disconnect(mClient);
    dravexc_client_destroy(mClient);
    throw DravexError("DravexClient::DravexClient()", why, -1);
  }
}

DravexClient::~DravexClient() {
  dravexc_client_disconnect(mClient);
  dravexc_client_destroy(mClient);
}

void DravexClient::Read() {
  for (;;) {
    int sock;
    {
      boost::unique_lock<boost::mutex> lock(mMutex);
      // Held messages, or input already there: read it now.
      int ready = dravexc_client_peek(mClient, 0);
      if (ready < 0) throw DravexError("DravexClient::Read", dravexc_error_str(), ready);
      if (ready > 0) {
        int result = dravexc_client_read_nonblock(mClient);
        if (result < 0) throw DravexError("DravexClient::Read", dravexc_error_str(), result);
        return;
      }
      sock = mClient->sock;
    }
    // Nothing yet: wait outside the lock, a little at a time, so that a
    // socket changed meanwhile (a reconnect in another call) is taken up.
    pollfd p{sock, POLLIN, 0};
    poll(&p, 1, 10);
  }
}

ClientProxy::ClientProxy(DravexClient* aPc, unsigned aIndex)
    : mPc(aPc), mClient(aPc->GetClient()), mInfo(nullptr) {
  (void)aIndex;  // the derived class opens the device
}

ClientProxy::~ClientProxy() {}

unsigned ClientProxy::GetInterface() const { return GetVar(mInfo->addr.interf); }

unsigned ClientProxy::GetIndex() const { return GetVar(mInfo->addr.index); }

void ClientProxy::CheckRequest(int aResult, const char* aFun) {
  if (aResult == -2) throw DravexError(aFun, "NACK", -2);
  if (aResult != 0) throw DravexError(aFun, dravexc_error_str(), aResult);
}

}  // namespace DravexCc
