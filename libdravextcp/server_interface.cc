// The server's own interface (code 1), answered by the transport that
// received the message: the device list, driver names, subscriptions, the
// data mode and pull requests, and replace rules. The same for TCP and UDP.
#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/transport.h"

namespace {

// Fills a fixed driver name field and its count. The field is cleared first, so no stale memory
// goes out behind a short name, and a longer name is cut. The count includes the ending zero:
// "laser" gives 5 + 1 = 6.
void CopyDriverName(char* dst, uint32_t* count, const char* name) {
  memset(dst, 0, DRAVEX_MAX_DRIVER_STRING_LEN);
  strncpy(dst, name, DRAVEX_MAX_DRIVER_STRING_LEN);
  // strncpy leaves no terminator when the name fills the field; without this strlen would read
  // past it.
  dst[DRAVEX_MAX_DRIVER_STRING_LEN - 1] = '\0';
  *count = (uint32_t)strlen(dst) + 1;
}

// The subscription answer's body: the device's address and driver name.
dravex_device_req_t AccessReply(const dravex_devaddr_t& addr, const Device* d,
                                uint8_t access) {
  dravex_device_req_t rep;
  memset(&rep, 0, sizeof rep);
  rep.addr = addr;
  rep.access = access;
  CopyDriverName(rep.driver_name, &rep.driver_name_count, d->driver_name);
  return rep;
}

}  // namespace

// Queues an answer built on the request's header, so the subtype and address go back as they came;
// type and timestamp are new. Callers pass bodies on the stack or free them right after, so the
// queued message must not keep the pointer. With front set, the answer goes ahead of what already
// waits.
void TransportCore::Reply(TransportClient& c, const dravex_msghdr_t* req,
                          uint8_t type, void* body, bool front) {
  dravex_msghdr_t h = *req;
  h.type = type;
  GlobalTime->GetTimeDouble(&h.timestamp);
  h.size = 0;
  Message m(h, body, c.queue, true);
  if (front) {
    c.queue->PushFront(m, false);
  } else if (!c.queue->Push(m)) {
    DRAVEX_WARN("warning : failed to queue reply for client on port %u\n",
                c.port);
  }
}

// Answers go through the client's queue; the return value is 0 for refused messages as well. The
// index must name an existing client.
int TransportCore::HandleDravexMessage(int index, Message* msg) {
  assert(index >= 0 && (size_t)index < clients.size());
  TransportClient& c = *clients[(size_t)index];
  dravex_msghdr_t* hdr = msg->GetHeader();
  void* data = msg->GetPayload();

  if (hdr->type != DRAVEX_MSGTYPE_REQ) {
    DRAVEX_WARN(
        "warning : dravex interface discarding message of unsupported type "
        "%u\n",
        hdr->type);
    // An answer is never answered: two servers would trade refusals forever.
    if (hdr->type != DRAVEX_MSGTYPE_RESP_ACK && hdr->type != DRAVEX_MSGTYPE_RESP_NACK)
      Reply(c, hdr, DRAVEX_MSGTYPE_RESP_NACK, nullptr);
    return 0;
  }

  switch (hdr->subtype) {
    case DRAVEX_DRAVEX_REQ_DEVLIST: {
      auto* list = (dravex_device_devlist_t*)calloc(1, sizeof(dravex_device_devlist_t));
      assert(list);
      for (Device* d = deviceTable->GetFirstDevice(); d;
           d = deviceTable->GetNextDevice(d)) {
        // The table may hold devices at other hosts or ports; the list keeps those at this host
        // and the client's port.
        if (d->addr.host != host || d->addr.robot != c.port) continue;
        if (list->devices_count >= DRAVEX_MAX_DEVICES) {
          DRAVEX_WARN("warning : truncating available device list\n");
          break;
        }
        list->devices[list->devices_count++] = d->addr;
      }
      Reply(c, hdr, DRAVEX_MSGTYPE_RESP_ACK, list);
      free(list);
      break;
    }
    case DRAVEX_DRAVEX_REQ_DRIVERINFO: {
      if (!data) {
        Reply(c, hdr, DRAVEX_MSGTYPE_RESP_NACK, nullptr);
        break;
      }
      dravex_device_driverinfo_t req = *(dravex_device_driverinfo_t*)data;
      // Host and port from the request are replaced by the server's own, so interface and index
      // alone pick the device, however the client addresses the server.
      req.addr.host = host;
      req.addr.robot = c.port;
      Device* d = deviceTable->GetDevice(req.addr, false);
      if (!d) {
        DRAVEX_WARN("warning : skipping info request for unknown device %s:%u\n",
                    interf_to_str(req.addr.interf), req.addr.index);
        Reply(c, hdr, DRAVEX_MSGTYPE_RESP_NACK, nullptr);
        break;
      }
      dravex_device_driverinfo_t info;
      memset(&info, 0, sizeof info);
      info.addr = req.addr;
      CopyDriverName(info.driver_name, &info.driver_name_count, d->driver_name);
      Reply(c, hdr, DRAVEX_MSGTYPE_RESP_ACK, &info);
      break;
    }
    case DRAVEX_DRAVEX_REQ_DEV: {
      if (!data) {
        Reply(c, hdr, DRAVEX_MSGTYPE_RESP_NACK, nullptr);
        break;
      }
      dravex_device_req_t req = *(dravex_device_req_t*)data;
      req.addr.host = host;
      req.addr.robot = c.port;
      const char* iname = interf_to_str(req.addr.interf);
      Device* d = deviceTable->GetDevice(req.addr, false);
      if (!d) {
        DRAVEX_WARN(
            "warning : skipping subscription to unknown device %s:%u\n", iname,
            req.addr.index);
        req.access = DRAVEX_ERROR_MODE;
        req.driver_name_count = 0;
        Reply(c, hdr, DRAVEX_MSGTYPE_RESP_NACK, &req);
        break;
      }
      // Starts as a failure, and a completed open or close changes access. The message is
      // acknowledged either way, so a client must look at access, not at the message type, to
      // learn the outcome.
      dravex_device_req_t rep = AccessReply(req.addr, d, DRAVEX_ERROR_MODE);
      if (req.access == DRAVEX_OPEN_MODE) {
        // Handshakes with other servers that this subscription starts end
        // later; the answer waits for them (ResolveDeferred).
        PendingScope scope;
        int r = d->Subscribe(c.queue);
        PendingSubscriptions waits = scope.Take();
        if (r < 0) {
          DRAVEX_WARN("warning : subscription failed for device %s:%u\n", iname,
                      req.addr.index);
        } else {
          rep.access = DRAVEX_OPEN_MODE;
          bool stored = false;
          // Each successful open takes one entry, so a device opened twice needs two closes.
          // Entries emptied by a close are reused: with {cam, null, arm}, opening base gives {cam,
          // base, arm}; a full list grows by one.
          for (Device*& slot : c.dev_subs)
            if (!slot) {
              slot = d;
              stored = true;
              break;
            }
          if (!stored) c.dev_subs.push_back(d);
          if (!waits.empty()) {
            // The scope's holds pass to the deferred answer.
            c.deferred.push_back({*hdr, d, std::move(waits)});
            break;
          }
        }
        // Holds are left here when Subscribe failed, and nobody else would release them. After a
        // plain success the list is empty.
        for (auto& w : waits) w->Release();
        // Ahead of the device's first broadcast, which may already be queued.
        Reply(c, hdr, DRAVEX_MSGTYPE_RESP_ACK, &rep, rep.access == DRAVEX_OPEN_MODE);
        break;
      } else if (req.access == DRAVEX_CLOSE_MODE) {
        // Only a subscription this client opened can be closed by it.
        Device** slot = nullptr;
        for (Device*& s : c.dev_subs)
          if (s == d) {
            slot = &s;
            break;
          }
        if (!slot) {
          DRAVEX_WARN("warning : failed to record unsubscription\n");
        } else if (d->Unsubscribe(c.queue) != 0) {
          DRAVEX_WARN("warning : unsubscription failed for device %s:%u\n",
                      iname, req.addr.index);
        } else {
          // The entry is cleared after Unsubscribe has succeeded, so a failed close stays on
          // record and can be tried again.
          rep.access = DRAVEX_CLOSE_MODE;
          *slot = nullptr;
        }
      } else {
        DRAVEX_WARN(
            "warning : unknown access mode %u requested for device %s:%u\n",
            req.access, iname, req.addr.index);
      }
      Reply(c, hdr, DRAVEX_MSGTYPE_RESP_ACK, &rep);
      break;
    }
    case DRAVEX_DRAVEX_REQ_DATA: {
      dravex_msghdr_t h = *hdr;
      h.type = DRAVEX_MSGTYPE_RESP_ACK;
      GlobalTime->GetTimeDouble(&h.timestamp);
      h.size = 0;
      Message m(h, nullptr, c.queue, true);
      // The acknowledgement is put ahead of what is queued before the data request is set, so the
      // client gets it before the data it asked for.
      c.queue->PushFront(m, false);
      c.queue->SetDataRequested(true, false);
      break;
    }
    case DRAVEX_DRAVEX_REQ_DATAMODE: {
      // Without a body, or with an unknown mode, the queue keeps its mode; the request is
      // acknowledged all the same.
      if (data) {
        uint8_t mode = ((dravex_device_datamode_req_t*)data)->mode;
        if (mode == DRAVEX_DATAMODE_PUSH)
          c.queue->SetPull(false);
        else if (mode == DRAVEX_DATAMODE_PULL)
          c.queue->SetPull(true);
        else
          DRAVEX_WARN("warning : unknown data mode requsted: %d\n", mode);
      }
      Reply(c, hdr, DRAVEX_MSGTYPE_RESP_ACK, nullptr);
      break;
    }
    case DRAVEX_DRAVEX_REQ_ADD_REPLACE_RULE: {
      if (data) {
        auto* r = (dravex_device_set_replace_rule_req_t*)data;
        c.queue->AddReplaceRule(-1, -1, r->interf, r->index, r->type,
                                r->subtype, r->replace);
      }
      Reply(c, hdr, DRAVEX_MSGTYPE_RESP_ACK, nullptr);
      break;
    }
    default:
      DRAVEX_WARN(
          "warning : dravex interface discarding message of unsupported "
          "subtype %u\n",
          hdr->subtype);
      Reply(c, hdr, DRAVEX_MSGTYPE_RESP_NACK, nullptr);
      break;
  }
  return 0;
}


// Sends the open answers that HandleDravexMessage held back, once their handshakes have ended.
// DravexTCP::Write calls this before it writes, so an answer can leave in the same pass.
void TransportCore::ResolveDeferred() {
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  // By index: undoing a subscription runs drivers' Shutdown, which may add
  // clients.
  for (size_t k = 0; k < clients.size(); k++) {
    TransportClient& c = *clients[k];
    if (c.deferred.empty() || !c.valid || c.del) continue;
    // The index moves past unfinished entries; an erase brings the next one to the same place.
    // When entry 1 of 0, 1, 2 is finished, the old entry 2 is looked at next as 1.
    for (size_t i = 0; i < c.deferred.size();) {
      DeferredReply& r = c.deferred[i];
      bool done = true, ok = true;
      // One failed handshake fails the subscription, but the answer waits until the last has
      // ended.
      for (auto& w : r.waits) {
        done = done && w->Done();
        ok = ok && w->Ok();
      }
      if (!done) {
        i++;
        continue;
      }
      // Copied before the erase, after which r no longer refers to this entry.
      DeferredReply ended = r;
      c.deferred.erase(c.deferred.begin() + (long)i);
      dravex_devaddr_t addr = ended.device->addr;
      uint8_t access = DRAVEX_OPEN_MODE;
      if (!ok) {
        // The handshake has said why; the subscription is undone.
        DRAVEX_WARN("warning : subscription failed for device %s:%u\n",
                    interf_to_str(addr.interf), addr.index);
        // The entry is cleared before Unsubscribe runs driver code. If the client closed the
        // device in the meantime, no entry matches and it is not unsubscribed twice.
        for (Device*& s : c.dev_subs)
          if (s == ended.device) {
            s = nullptr;
            ended.device->Unsubscribe(c.queue);
            break;
          }
        access = DRAVEX_ERROR_MODE;
      }
      // Released after the undo: Maintain makes no new attempt on a connection while its handshake
      // is held.
      for (auto& w : ended.waits) w->Release();
      dravex_device_req_t rep = AccessReply(addr, ended.device, access);
      Reply(c, &ended.hdr, DRAVEX_MSGTYPE_RESP_ACK, &rep, ok);
    }
  }
}
