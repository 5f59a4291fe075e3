// What the TCP and UDP transports share: the client record, the banner, the
// stream parser that turns a client's bytes into messages for the devices,
// the server's own interface (code 1), and the encoder that turns a client's
// queue back into bytes. Both transports run in the server's main thread;
// a peer gets byte-identical answers from either.
#ifndef DRAVEX_TRANSPORT_H
#define DRAVEX_TRANSPORT_H

#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "dravex/dravex.h"
#include "dravex/map_tile.h"
#include "dravex/message.h"
#include "dravex/pending_subscription.h"

class Device;

// Bytes of the identification banner.
#define DRAVEX_IDENT_STRLEN 32
// A client's buffers never exceed this, and neither does one message.
#define DRAVEX_MAX_MESSAGE_SIZE 33554432
// Size of a client's buffers when they are first needed; they grow on
// demand, so an idle client costs little.
#define DRAVEX_CLIENT_BUFFER_SIZE 4096
// An empty buffer larger than this is given back: an idle client keeps at
// most this much per buffer.
#define DRAVEX_CLIENT_BUFFER_KEEP (128 * 1024)
// Outgoing queue length of a client.
#define DRAVEX_CLIENT_QUEUE_LEN 1024
// The bytes a client's outgoing queue may hold are bounded by
// DRAVEX_CLIENT_QUEUE_MAXBYTES (dravex/message.h), applied in NewClient.

// A growable byte buffer; `off` bytes at the front are already consumed.
struct TransportBuffer {
  char* data = nullptr;
  size_t size = 0;
  size_t len = 0;  // bytes held, counted from off
  size_t off = 0;

  ~TransportBuffer();
  char* begin() { return data + off; }
  // Makes room for n more bytes after what is held (moves the held bytes to
  // the front first); false when that would exceed the size limit.
  bool Reserve(size_t n);
  void Consume(size_t n);
  void Clear() { len = off = 0; }
  // Frees the storage when nothing is held and it is larger than keep.
  void Trim(size_t keep);
};

// A subscription answer that waits for handshakes with other servers.
struct DeferredReply {
  dravex_msghdr_t hdr;   // the request's header
  Device* device;
  PendingSubscriptions waits;
};

// A broadcast body sent from its shared encoding, without a copy per
// client: it goes after the first `pos` bytes of the write buffer.
struct SharedSpan {
  size_t pos;
  Message keep;  // keeps the encoding alive
  const char* data;
  size_t len;
};

struct TransportClient {
  // Bytes waiting to be written: the buffer and the shared bodies between.
  size_t PendingBytes() const { return writebuffer.len + span_bytes; }
  // Held while the write buffer is filled or sent, by the loop or by a
  // thread whose answer goes out at once (MessageSink).
  std::mutex io;
  std::unique_ptr<MessageSink> sink;  // TCP clients with their own socket
  std::atomic<bool> write_failed{false};  // a sink's send failed
  bool out_watched = false;  // fd is watched for room to write
  bool del = false;    // closed at the next deletion pass
  bool valid = true;
  int fd = -1;         // UDP: the listening socket; TCP: the client's own
  bool owns_fd = false;
  bool watched = false;  // fd is registered with the file watcher
  uint32_t host = 0;   // the server's address and the port the client used,
  uint32_t port = 0;   // written into every incoming header
  struct sockaddr_in net_addr {};
  QueuePointer queue;  // outgoing; reply queue of everything it sends in
  TransportBuffer readbuffer;
  TransportBuffer writebuffer;
  std::deque<SharedSpan> spans;  // in order; TCP only (use_spans)
  size_t span_bytes = 0;
  bool use_spans = false;
  std::vector<Device*> dev_subs;  // subscribed devices; null: free slot
  int* kill_flag = nullptr;        // set to 1 when the client is closed
  double last_heard = 0;           // monotonic time of the last input
  bool eof = false;                // TCP: the peer closed its sending side
  double eof_at = 0;
  std::vector<DeferredReply> deferred;
};

class TransportCore {
 public:
  explicit TransportCore(const char* kind);
  virtual ~TransportCore();
  TransportCore(const TransportCore&) = delete;
  TransportCore& operator=(const TransportCore&) = delete;

  // The server's own address (network byte order).
  uint32_t GetHost() const { return host; }
  int NumClients();

  // Answers a message to interface 1 from client `index`. Always 0.
  // A subscription that waits for another server is answered later, by
  // ResolveDeferred.
  int HandleDravexMessage(int index, Message* msg);

  // 1 if a listener has that port, else 0.
  int Listening(int port);

  // Encodes msg after what the client's write buffer holds: 1 when added,
  // 2 when dropped with its diagnostic (the buffer is unchanged). The caller
  // holds the client's io lock.
  static int EncodeMessage(TransportClient& c, Message& msg);

  // Writes the banner: "Dravex v." and the version, zero-padded.
  static void MakeBanner(char out[DRAVEX_IDENT_STRLEN]);

 protected:
  // Parses the client's read buffer; false when the client must be closed.
  bool ParseBuffer(int index);
  // Encodes the next deliverable message of the client's queue after what
  // its write buffer holds. 1: a message was added; 0: nothing deliverable;
  // 2: a message was dropped with its diagnostic (the buffer is unchanged).
  int EncodeNext(TransportClient& c);
  // Opens a record (banner, if any, is the caller's).
  TransportClient* NewClient(const struct sockaddr_in* addr, uint32_t host,
                             uint32_t port, int fd, bool owns_fd,
                             int* kill_flag, QueuePointer queue);
  // Queues an answer to the request hdr of client c; with front, ahead of
  // everything queued.
  void Reply(TransportClient& c, const dravex_msghdr_t* req, uint8_t type,
             void* body, bool front = false);
  // Unsubscribes every device, drops the queued messages, sets the kill
  // flag and closes the socket when the client owns it.
  void Close(TransportClient& c, int index);
  // Closes and removes the clients marked for deletion, keeping order.
  void DeleteClients();
  // Unsubscribes the client from every device it subscribed to.
  void ReleaseSubscriptions(TransportClient& c);
  // Sends the subscription answers whose handshakes have ended (the
  // transports call it at every write pass).
  void ResolveDeferred();
  // Serves each ready listener (after PollListeners) by calling take(l)
  // until it returns false (nothing more waiting) or `budget` calls were
  // made; what is left stays ready and is taken at the next pass.
  template <typename Take>
  void DrainListeners(int ready, int budget, Take take) {
    for (size_t l = 0; l < listen_ufds.size() && ready > 0; l++) {
      if (!(listen_ufds[l].revents & POLLIN)) continue;
      ready--;
      for (int n = 0; n < budget && take(l); n++) {
      }
    }
  }
  int IndexOf(const MessageQueue* q);
  // Closes every client, then the listening sockets. The transports call it
  // from their destructors, while the whole object still exists: closing a
  // client can run a driver's Shutdown, which may call back into it.
  void CloseAll();
  // Enters a listening socket; it is watched and closed with the transport.
  void AddListener(int fd, int port);
  // Polls the listening sockets for timeout ms: the number ready, 0 when
  // interrupted, -1 (after its error) when poll fails.
  int PollListeners(int timeout);
  // The same from what the file watcher's last Wait saw, without a poll.
  int PolledListeners();

  struct Listener {
    int fd;
    int port;
  };
  std::vector<Listener> listeners;
  std::vector<struct pollfd> listen_ufds;

  const char* kind;  // "TCP" or "UDP", for diagnostics
  uint32_t host;
  std::recursive_mutex clients_mutex;
  std::vector<std::unique_ptr<TransportClient>> clients;
};

#endif
