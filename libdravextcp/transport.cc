/*
 * Moves messages between client byte streams and device queues for the transports built on it.
 * Incoming bytes gather in a client's readbuffer, from which ParseBuffer cuts whole messages,
 * decodes them and hands them to a device or to the server's own handler. Outgoing messages wait
 * in the client's queue until EncodeNext or EncodeMessage appends them to writebuffer, sometimes
 * leaving the body in a shared span. Clients live in one list guarded by clients_mutex. Closing a
 * client and erasing it from that list are separate steps, so its index holds until DeleteClients
 * or CloseAll runs.
 */
#include "dravex/transport.h"

#include <assert.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <optional>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/device.h"
#include "dravex/devicetable.h"
#include "dravex/error.h"
#include "dravex/filewatcher.h"
#include "dravex/globals.h"

TransportBuffer::~TransportBuffer() { free(data); }

// Makes room for n bytes behind the unread ones, as cheaply as it can: use the tail, else slide
// the data to the front, else grow. With size 100, off 60 and len 30, a request for 50 finds 10
// bytes at the tail, slides, and then has 70. Pointers into the buffer taken before the call may
// be stale after it.
bool TransportBuffer::Reserve(size_t n) {
  if (size - off - len >= n) return true;
  if (off) {
    memmove(data, data + off, len);
    off = 0;
    if (size - len >= n) return true;
  }
  // The limit counts the bytes already waiting as well as the new ones. On refusal they are kept,
  // though they may have moved to the front.
  if (len + n > DRAVEX_MAX_MESSAGE_SIZE) return false;
  size_t want = size ? size : DRAVEX_CLIENT_BUFFER_SIZE;
  while (want < len + n) want *= 2;
  // Capping cannot make the room too small, since len + n was checked against the same limit
  // above.
  if (want > DRAVEX_MAX_MESSAGE_SIZE) want = DRAVEX_MAX_MESSAGE_SIZE;
  // Not cleared: bytes are only read after they were written, and touching
  // the new room would make every buffer that once grew resident.
  char* p = (char*)realloc(data, want);
  assert(p);
  data = p;
  size = want;
  return true;
}

// Gives memory back only when nothing is unread, so Trim(0) frees an empty buffer of any size and
// leaves a filled one alone.
void TransportBuffer::Trim(size_t keep) {
  if (len != 0 || size <= keep) return;
  free(data);
  data = nullptr;
  size = len = off = 0;
}

// Taking bytes only advances off; the move to the front is left to Reserve. Once all is taken, off
// returns to 0 and the whole buffer is free again without a memmove.
void TransportBuffer::Consume(size_t n) {
  if (n >= len) {
    len = off = 0;
  } else {
    off += n;
    len -= n;
  }
}

TransportCore::TransportCore(const char* k) : kind(k), host(0) {
  if (hostname_to_packedaddr(&host, "localhost") < 0) {
    DRAVEX_WARN("warning : address lookup failed for localhost\n");
    host = 0;
  }
}

TransportCore::~TransportCore() { CloseAll(); }

// Clients go before listeners, and both lists end empty, so a second call, such as the
// destructor's after an explicit one, finds nothing to do.
void TransportCore::CloseAll() {
  {
    std::lock_guard<std::recursive_mutex> g(clients_mutex);
    for (size_t i = 0; i < clients.size(); i++)
      if (clients[i]->valid) Close(*clients[i], (int)i);
    clients.clear();
  }
  for (const Listener& l : listeners) {
    // The watch goes before the descriptor is closed, because the system may give the same number
    // to a new file at once.
    if (fileWatcher) fileWatcher->RemoveFileWatch(l.fd, true, false, true);
    close(l.fd);
  }
  listeners.clear();
  listen_ufds.clear();
}

// Keeps listeners and listen_ufds in step: the same index means the same socket in both.
// fileWatcher must exist by now.
void TransportCore::AddListener(int fd, int port) {
  listeners.push_back({fd, port});
  struct pollfd p = {fd, POLLIN, 0};
  listen_ufds.push_back(p);
  fileWatcher->AddFileWatch(fd, true, false, true);
}

int TransportCore::Listening(int port) {
  for (const Listener& l : listeners)
    if (l.port == port) return 1;
  return 0;
}

int TransportCore::NumClients() {
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  return (int)clients.size();
}

// Fills the same revents as PollListeners, but from what the file watcher already found, so it
// makes no poll call of its own.
int TransportCore::PolledListeners() {
  int ready = 0;
  for (struct pollfd& p : listen_ufds) {
    p.revents = fileWatcher->Revents(p.fd) & POLLIN;
    if (p.revents) ready++;
  }
  return ready;
}

int TransportCore::PollListeners(int timeout) {
  if (listen_ufds.empty()) return 0;
  int ready = poll(listen_ufds.data(), listen_ufds.size(), timeout);
  if (ready < 0) {
    // A signal is no failure: the caller sees no ready socket and can come round again.
    if (errno == EINTR) return 0;
    DRAVEX_ERROR("error   : poll() failed: %s\n", strerror(errno));
    return -1;
  }
  return ready;
}

// Clearing first makes every byte after the text zero, so the full fixed length can be sent: 14
// characters of "Dravex v.3.0.2" and 18 zeros make 32 bytes.
void TransportCore::MakeBanner(char out[DRAVEX_IDENT_STRLEN]) {
  memset(out, 0, DRAVEX_IDENT_STRLEN);
  snprintf(out, DRAVEX_IDENT_STRLEN, "Dravex v.%s", dravexversion);
}

// The list owns the new client through a pointer, so the address returned stays good while the
// list grows, until the client is erased. A queue passed in is used as it is, with its own limits.
TransportClient* TransportCore::NewClient(const struct sockaddr_in* addr,
                                          uint32_t h, uint32_t port, int fd,
                                          bool owns_fd, int* kill_flag,
                                          QueuePointer queue) {
  auto c = std::make_unique<TransportClient>();
  c->host = h;
  c->port = port;
  c->fd = fd;
  c->owns_fd = owns_fd;
  if (addr) c->net_addr = *addr;
  c->kill_flag = kill_flag;
  c->queue = queue == nullptr
                 ? QueuePointer(false, DRAVEX_CLIENT_QUEUE_LEN)
                 : queue;
  if (queue == nullptr) c->queue->SetMaxBytes(DRAVEX_CLIENT_QUEUE_MAXBYTES);
  // Whatever a driver queues for this client wakes the main loop.
  c->queue->SetWakeup(fileWatcher);
  // The buffers are allocated when first used.
  c->last_heard = dravex_monotonic_seconds();
  clients.push_back(std::move(c));
  return clients.back().get();
}

// Cuts the client off from drivers first, then drops its queue, descriptor and buffers. The entry
// stays in the list with valid false, and its index is unchanged. A descriptor the client does not
// own is left open; its owner learns of the end through kill_flag.
void TransportCore::Close(TransportClient& c, int index) {
  DRAVEX_MSG(1, "closing %s connection to client %d on port %d\n", kind, index,
             (int)c.port);
  ReleaseSubscriptions(c);
  for (DeferredReply& r : c.deferred)
    for (auto& w : r.waits) w->Release();
  c.deferred.clear();
  // No thread writes to the client past this.
  c.queue->SetSink(nullptr);
  // Held to the end, so that descriptor, buffers and spans change together for anyone else who
  // takes io.
  std::lock_guard<std::mutex> io(c.io);
  c.queue->SetWakeup(nullptr);
  c.queue->Clear();
  if (c.fd >= 0 && c.watched) fileWatcher->RemoveFileWatch(c.fd, true, false, true);
  if (c.fd >= 0 && c.out_watched) fileWatcher->RemoveFileWatch(c.fd, false, true, false);
  c.watched = c.out_watched = false;
  if (c.fd >= 0 && c.owns_fd) close(c.fd);
  c.fd = -1;
  c.valid = false;
  c.readbuffer.Clear();
  c.writebuffer.Clear();
  c.spans.clear();
  c.span_bytes = 0;
  // Trim frees only empty buffers, hence the Clear calls before it.
  c.readbuffer.Trim(0);
  c.writebuffer.Trim(0);
  // Read by the socket's owner in its own thread.
  if (c.kill_flag) __atomic_store_n(c.kill_flag, 1, __ATOMIC_SEQ_CST);
}

// Devices know the subscriber by its queue, so this must run while c.queue is still set. Empty
// entries are skipped.
void TransportCore::ReleaseSubscriptions(TransportClient& c) {
  for (Device*& d : c.dev_subs) {
    if (d) d->Unsubscribe(c.queue);
    d = nullptr;
  }
  c.dev_subs.clear();
}

void TransportCore::DeleteClients() {
  std::lock_guard<std::recursive_mutex> g(clients_mutex);
  for (size_t i = 0; i < clients.size();) {
    if (clients[i]->del) {
      if (clients[i]->valid) Close(*clients[i], (int)i);
      // Later clients move down one place, so i stays put to look at the one that took this slot.
      // Indices obtained earlier may now name another client.
      clients.erase(clients.begin() + (long)i);
    } else {
      i++;
    }
  }
}

int TransportCore::IndexOf(const MessageQueue* q) {
  for (size_t i = 0; i < clients.size(); i++)
    if (clients[i]->queue.get() == q) return (int)i;
  return -1;
}

// ---------------------------------------------------------------------------
// Stream parsing.

bool TransportCore::ParseBuffer(int index) {
  // Returns false only when the connection must be closed. An incomplete message gives true and
  // stays in the buffer until more bytes arrive.
  assert(index >= 0 && (size_t)index < clients.size());
  TransportClient& c = *clients[(size_t)index];
  while (c.valid && !c.del && c.readbuffer.len >= DRAVEX_MSGHDR_WIRE_SIZE) {
    dravex_msghdr_t hdr;
    if (dravex_msghdr_pack(c.readbuffer.begin(), DRAVEX_MSGHDR_WIRE_SIZE, &hdr,
                           DRAVEXXDR_DECODE) < 0) {
      DRAVEX_WARN("warning : failed to unpack header on incoming message\n");
      return true;
    }
    // Added in 64 bits because a size of 4294967295 plus the 40-byte header would wrap to 39 in 32
    // bits and pass the limit below.
    uint64_t msglen = (uint64_t)hdr.size + DRAVEX_MSGHDR_WIRE_SIZE;
    if (msglen > DRAVEX_MAX_MESSAGE_SIZE) {
      // Its body could never be taken whole; reading on would treat part of
      // it as the next header.
      DRAVEX_WARN(
          "warning : incoming message is larger than max (%llu > %d); closing "
          "client %d\n",
          (unsigned long long)msglen, DRAVEX_MAX_MESSAGE_SIZE, index);
      return false;
    }
    if (c.readbuffer.len < msglen) return true;

    // The client's own host and port replace whatever the message named, so it reaches only
    // devices registered under them. A map on port + 1 is therefore unknown to a client of port.
    hdr.addr.host = c.host;
    hdr.addr.robot = c.port;
    const char* iname = interf_to_str(hdr.addr.interf);
    Device* dev = deviceTable->GetDevice(hdr.addr, false);
    void* payload = nullptr;
    bool skip = false;
    // The server's own interface needs no device entry, so dev may be null for it.
    if (!dev && hdr.addr.interf != DRAVEX_DRAVEX_CODE) {
      DRAVEX_WARN(
          "warning : skipping message of type %s:%u to unknown device "
          "%u:%u:%s:%u\n",
          msgtype_to_str(hdr.type), hdr.subtype, hdr.addr.host, hdr.addr.robot,
          iname, hdr.addr.index);
      skip = true;
    } else if (hdr.size > 0) {
      const dravex_xdr_function_t* row =
          dravexxdr_get_ftrow(hdr.addr.interf, hdr.type, hdr.subtype);
      if (!row) {
        DRAVEX_WARN(
            "warning : skipping message to %s:%u with unsupported type %s:%u\n",
            iname, hdr.addr.index, msgtype_to_str(hdr.type), hdr.subtype);
        skip = true;
      } else {
        payload = calloc(1, row->struct_size);
        assert(payload);
        int n = row->packfunc(c.readbuffer.begin() + DRAVEX_MSGHDR_WIRE_SIZE,
                              hdr.size, payload, DRAVEXXDR_DECODE);
        if (n < 0) {
          DRAVEX_WARN(
              "warning : decoding failed on message to %s:%u with type %s:%u\n",
              iname, hdr.addr.index, msgtype_to_str(hdr.type), hdr.subtype);
          free(payload);
          payload = nullptr;
          skip = true;
        } else {
          // From here size holds the decoder's result, not the length on the wire; msglen keeps
          // the latter for Consume.
          hdr.size = (uint32_t)n;
          if (dravex_map_is_data_reply(&hdr) && !dravex_map_uncompress(payload)) {
            dravexxdr_free_message(payload, hdr.addr.interf, hdr.type,
                                   hdr.subtype);
            payload = nullptr;
            skip = true;
          }
        }
      }
    }
    // Taken out before delivery or refusal, so a skipped message is not parsed again. The decoded
    // payload is separate memory and survives this.
    c.readbuffer.Consume((size_t)msglen);
    if (skip) {
      // A request that cannot be delivered is refused, so that its client
      // does not wait for an answer that would never come.
      if (hdr.type == DRAVEX_MSGTYPE_REQ) Reply(c, &hdr, DRAVEX_MSGTYPE_RESP_NACK, nullptr);
      continue;
    }
    if (!payload) hdr.size = 0;

    if (hdr.addr.interf == DRAVEX_DRAVEX_CODE) {
      // Server requests are handled here, before the next message is parsed, while device messages
      // go to PutMsg.
      Message msg(hdr, payload, c.queue, false);
      HandleDravexMessage(index, &msg);
    } else {
      // The decoded body is handed over whole: no second copy.
      dev->PutMsg(c.queue, &hdr, payload, false);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Encoding a client's queue.

int TransportCore::EncodeNext(TransportClient& c) {
  // Returns 0 when the queue is empty, 1 when a message was encoded and 2 when it was dropped, so
  // 2 does not mean the queue is finished. A dropped message has left the queue and is not
  // retried.
  std::optional<Message> msg;
  if (!c.queue->PopInto(msg)) return 0;
  return EncodeMessage(c, *msg);
}

// Appends one message behind those waiting. writebuffer.len advances only after the header is
// packed, so a failure on the way leaves no partial message in the stream.
int TransportCore::EncodeMessage(TransportClient& c, Message& m) {
  Message* msg = &m;
  dravex_msghdr_t hdr = *msg->GetHeader();
  void* payload = msg->GetPayload();
  void* compressed = nullptr;
  const char* iname = interf_to_str(hdr.addr.interf);

  if (payload && dravex_map_is_data_reply(&hdr)) {
    // Compression makes a separate body, leaving the message's own payload untouched. This copy
    // must be freed on every way out, and it bypasses the shared encoding.
    compressed = dravex_map_compress(payload);
    if (!compressed) {
      DRAVEX_ERROR("error   : failed to compress map data\n");
      return 2;
    }
    payload = compressed;
  }

  const dravex_xdr_function_t* row = nullptr;
  size_t bodylen = 0;
  if (payload) {
    row = dravexxdr_get_ftrow(hdr.addr.interf, hdr.type, hdr.subtype);
    if (!row) {
      DRAVEX_WARN(
          "warning : skipping message from %s:%u with unsupported type %s:%u\n",
          iname, hdr.addr.index, msgtype_to_str(hdr.type), hdr.subtype);
      dravexxdr_free_message(compressed, hdr.addr.interf, hdr.type, hdr.subtype);
      return 2;
    }
    bodylen = row->wiresize(payload);
  }
  size_t total = DRAVEX_MSGHDR_WIRE_SIZE + bodylen;
  // Room for the whole message is asked for even if a span will carry the body, so the size limit
  // is the same both ways. The write position is taken afterwards because Reserve can move the
  // data.
  if (!c.writebuffer.Reserve(total)) {
    DRAVEX_WARN(
        "warning : message from %s:%u with type %s:%u is too large to send "
        "(%zu bytes)\n",
        iname, hdr.addr.index, msgtype_to_str(hdr.type), hdr.subtype, total);
    if (compressed) row->free_(compressed);
    return 2;
  }
  char* out = c.writebuffer.begin() + c.writebuffer.len;
  if (payload && !compressed && msg->EncodingShared()) {
    // A broadcast: every subscriber's transport uses the one encoding.
    const std::vector<char>* wire = msg->EncodedBody();
    if (!wire) {
      DRAVEX_WARN(
          "warning : encoding failed on message from %s:%u with type %s:%u\n",
          iname, hdr.addr.index, msgtype_to_str(hdr.type), hdr.subtype);
      return 2;
    }
    bodylen = wire->size();
    if (c.use_spans) {
      // Only the header is the client's own; the body is sent from the
      // one encoding.
      hdr.size = (uint32_t)bodylen;
      if (dravex_msghdr_pack(out, DRAVEX_MSGHDR_WIRE_SIZE, &hdr, DRAVEXXDR_ENCODE) < 0) {
        DRAVEX_ERROR("error   : failed to encode msg header\n");
        return 2;
      }
      c.writebuffer.len += DRAVEX_MSGHDR_WIRE_SIZE;
      // The span marks where the body belongs among the buffered bytes. From an empty buffer, two
      // such messages put headers at 0 and 40 and spans at 40 and 80, giving header, body, header,
      // body. The message goes along with the pointer because the bytes belong to its encoding.
      c.spans.push_back(SharedSpan{c.writebuffer.len, m, wire->data(), bodylen});
      c.span_bytes += bodylen;
      return 1;
    }
    memcpy(out + DRAVEX_MSGHDR_WIRE_SIZE, wire->data(), wire->size());
  } else if (payload) {
    int n = row->packfunc(out + DRAVEX_MSGHDR_WIRE_SIZE, bodylen, payload,
                          DRAVEXXDR_ENCODE);
    if (compressed) row->free_(compressed);
    if (n < 0) {
      DRAVEX_WARN(
          "warning : encoding failed on message from %s:%u with type %s:%u\n",
          iname, hdr.addr.index, msgtype_to_str(hdr.type), hdr.subtype);
      return 2;
    }
    // The encoder's count replaces the estimate, which is why the header, carrying the size, is
    // packed after the body.
    bodylen = (size_t)n;
  }
  hdr.size = (uint32_t)bodylen;
  if (dravex_msghdr_pack(out, DRAVEX_MSGHDR_WIRE_SIZE, &hdr, DRAVEXXDR_ENCODE) < 0) {
    DRAVEX_ERROR("error   : failed to encode msg header\n");
    return 2;
  }
  c.writebuffer.len += DRAVEX_MSGHDR_WIRE_SIZE + bodylen;
  return 1;
}
