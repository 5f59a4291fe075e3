// The message loop: requests and replies, the queue, push and pull reads,
// dispatch to proxies and their callbacks.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "client_test_util.h"

// Exercises the client's message loop from two sides. The Request and Read tests connect to a
// FakeServer whose scripted answers arrive around a request or a pull read, while the Queue,
// Dispatch and ReadQueued tests stay unconnected and push messages into the client's queue by
// hand. Either way, a data message that is read goes to the proxies of its device, and a LogProxy
// adds it to a log that the test inspects. Bodies can own allocated arrays, so code that takes one
// out of the loop must release it.
extern "C" int dravexc_c_header_check(void);

namespace dravexc_test {
namespace {

using dravex_test::Ack;
using dravex_test::Msg;
using dravex_test::Nack;
using dravex_test::Sync;
using Answer = FakeServer::Answer;
using Received = FakeServer::Received;

TEST(Header, CompilesAsCAndNamesTheViewersFields) {
  EXPECT_EQ(dravexc_c_header_check(), 0);
}

// A connected client with a ranger:0 proxy.
class Connected : public testing::Test {
 protected:
  void Open(FakeServer::Transport t = FakeServer::kTcp) {
    fs_.reset(new FakeServer(t));
    c_.reset(new Client(fs_->port(), t));
    ASSERT_EQ(dravexc_client_connect(c()), 0);
    InitLogProxy(&proxy_, c(), 0, &log_);
  }
  // The proxy has to leave the client's device list here, because members are destroyed in reverse
  // order and proxy_ would be gone while c_ still referred to it. Without a client there is
  // nothing to remove, so a call before the first Open does nothing.
  void TearDown() override {
    if (c_) dravexc_device_term(&proxy_.dev);
  }
  dravexc_client_t* c() { return c_->get(); }

  // Declared before the client so that it is destroyed after it, and the server outlives the
  // connection.
  std::unique_ptr<FakeServer> fs_;
  std::unique_ptr<Client> c_;
  LogProxy proxy_{};
  std::vector<Seen> log_;
};

// A geometry whose decoding allocates arrays, so that a reply that is not
// released shows as a leak.
dravex_ranger_geom_t Geom(std::vector<dravex_pose3d_t>& poses) {
  // The geometry borrows the storage of poses, which must outlive each use of it; only the decoded
  // copy on the client's side owns its array.
  dravex_ranger_geom_t g{};
  g.pose.yaw = 0.25;
  g.element_poses_count = (uint32_t)poses.size();
  g.element_poses = poses.data();
  return g;
}

class Request : public Connected {};

TEST_F(Request, MatchesTheReplyToTheRequest) {
  Open();
  // The last case never gets an answer, and this timeout is what ends its wait.
  dravexc_client_set_request_timeout(c(), 1);
  std::vector<dravex_pose3d_t> poses(3);
  dravex_ranger_geom_t geom = Geom(poses);
  dravex_ranger_power_req_t power{1};
  // Turns a function from request to messages into a server handler. It is copied into the
  // handler, since the argument ends with this call while the handler is stored. The true has the
  // messages sent together.
  auto on = [&](std::function<std::vector<WireMsg>(const WireMsg&)> f) {
    return [f](const Received& r) { return Answer{f(r.msg), true}; };
  };
  // The return code is 0 for success, -2 for a refusal by the device asked, and -1 for a reply
  // that does not match or does not come. The numbers in the error texts are interface, index and
  // subtype, the reply before the request: 62 0 2 != 62 0 1 is the right device with the wrong
  // subtype. A refusal counts as -2 only when it comes from the same device.
  struct Case {
    const char* name;
    FakeServer::Handler answer;
    bool want_reply;
    int rc;
    const char* error;  // nullptr: success
  } cases[] = {
      {"ack with body", on([&](const WireMsg& q) {
         return std::vector<WireMsg>{Ack(q, &geom)};
       }), true, 0, nullptr},
      {"ack with body nobody wants", on([&](const WireMsg& q) {
         return std::vector<WireMsg>{Ack(q, &geom)};
       }), false, 0, nullptr},
      {"ack without body", on([](const WireMsg& q) {
         return std::vector<WireMsg>{Ack(q)};
       }), true, 0, nullptr},
      {"a request from the server is ignored", on([&](const WireMsg& q) {
         return std::vector<WireMsg>{
             Msg(DRAVEX_RANGER_CODE, 0, DRAVEX_MSGTYPE_REQ, 1, &geom), Ack(q)};
       }), true, 0, nullptr},
      {"ack of another subtype", on([&](const WireMsg&) {
         return std::vector<WireMsg>{
             Msg(DRAVEX_RANGER_CODE, 0, DRAVEX_MSGTYPE_RESP_ACK, 2, &power)};
       }), true, -1, "got the wrong kind of reply (62 0 2 != 62 0 1)."},
      {"ack of another device", on([&](const WireMsg&) {
         return std::vector<WireMsg>{
             Msg(DRAVEX_RANGER_CODE, 1, DRAVEX_MSGTYPE_RESP_ACK, 1, &geom)};
       }), true, -1, "got the wrong kind of reply (62 1 1 != 62 0 1)."},
      {"nack", on([](const WireMsg& q) {
         return std::vector<WireMsg>{Nack(q)};
       }), true, -2, "got NACK from request"},
      {"nack of another device", on([&](const WireMsg&) {
         return std::vector<WireMsg>{
             Msg(DRAVEX_RANGER_CODE, 1, DRAVEX_MSGTYPE_RESP_NACK, 1, &geom)};
       }), true, -1, "got the wrong kind of reply (not good)."},
      {"no answer", [](const Received&) { return Answer{}; }, true, -1,
       "timed out waiting for server reply to request ranger:0:request:1"},
  };
  // The cases share one connection, so each must use up all that its handler sends, or the next
  // case would read the rest as its own reply.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fs_->Handle(DRAVEX_RANGER_CODE, DRAVEX_MSGTYPE_REQ,
                DRAVEX_RANGER_REQ_GET_GEOM, k.answer);
    // The address of a local marks a reply that was not written. After an acknowledgement without
    // body the mark must still be there, as a null would pass the test below and be dereferenced.
    int untouched;
    void* reply = &untouched;
    int rc = dravexc_client_request(c(), &proxy_.dev, DRAVEX_RANGER_REQ_GET_GEOM,
                                    nullptr, k.want_reply ? &reply : nullptr);
    EXPECT_EQ(rc, k.rc);
    if (k.error) {
      EXPECT_STREQ(dravexc_error_str(), k.error);
    }
    if (rc == 0 && reply != &untouched) {
      auto* g = static_cast<dravex_ranger_geom_t*>(reply);
      EXPECT_EQ(g->pose.yaw, 0.25);
      EXPECT_EQ(g->element_poses_count, 3u);
      // A reply handed out belongs to the caller, and this frees both the struct and its array of
      // poses. When no reply is wanted, the library has to do so itself.
      dravex_ranger_geom_t_free(g);
    }
    // Neither the ignored request nor a reply of the wrong kind may end up among the held
    // messages.
    EXPECT_EQ(c()->queue_len, 0);
  }
}

// Data that arrive before the reply are held and read first, in order.
TEST_F(Request, QueuesDataThatArriveBeforeTheReply) {
  Open();
  fs_->Handle(DRAVEX_RANGER_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_RANGER_REQ_GET_GEOM,
              [](const Received& r) {
                // The refusal comes last, so the request has to read past two data messages, and
                // its failure must not discard them.
                return Answer{{Ranges(0, {1}), Ranges(0, {2}), Nack(r.msg)}};
              });
  EXPECT_EQ(dravexc_client_request(c(), &proxy_.dev, DRAVEX_RANGER_REQ_GET_GEOM,
                                   nullptr, nullptr),
            -2);
  EXPECT_STREQ(dravexc_error_str(), "got NACK from request");
  EXPECT_EQ(c()->queue_len, 2);
  // In push mode a read returns after one message, so the two held ones can be told apart. The
  // switch itself must not deliver them, as the empty log shows.
  ASSERT_EQ(dravexc_client_datamode(c(), DRAVEX_DATAMODE_PUSH), 0);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(dravexc_client_read(c()), &proxy_.dev);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].ranges, std::vector<double>{1});
  EXPECT_EQ(dravexc_client_read(c()), &proxy_.dev);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[1].ranges, std::vector<double>{2});
}

class Read : public Connected {};

// One pull read returns once per server batch, after its data and sync.
TEST_F(Read, PullBatch) {
  struct Case {
    const char* name;
    FakeServer::Transport transport;
    bool merge;
    int data;
    uint8_t sync;
    uint32_t dropped;
  } cases[] = {
      {"tcp", FakeServer::kTcp, false, 3, DRAVEX_DRAVEX_SYNC_OVERFLOW, 7},
      {"udp, batch in one datagram", FakeServer::kUdp, true, 3,
       DRAVEX_DRAVEX_SYNC_OVERFLOW, 7},
      {"tcp, empty batch", FakeServer::kTcp, false, 0, DRAVEX_DRAVEX_SYNC, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // On the first pass there is no client yet. Later the proxy must be taken off the old client
    // before Open destroys it and reuses proxy_ for the new one.
    TearDown();
    log_.clear();
    Open(k.transport);
    fs_->Handle(DRAVEX_DRAVEX_CODE, DRAVEX_MSGTYPE_REQ, DRAVEX_DRAVEX_REQ_DATA,
                [&k](const Received& r) {
                  Answer a{{Ack(r.msg)}, k.merge};
                  for (int i = 0; i < k.data; i++)
                    a.msgs.push_back(Ranges(0, {(double)i}));
                  // The sync closes the batch and carries the number of dropped messages. The read
                  // goes on until it comes, so it has to be the last message.
                  a.msgs.push_back(Sync(k.sync, k.dropped));
                  return a;
                });
    void* got = dravexc_client_read(c());
    ASSERT_EQ(log_.size(), (size_t)k.data);
    for (int i = 0; i < k.data; i++)
      EXPECT_EQ(log_[i].ranges, std::vector<double>{(double)i});
    if (k.data > 0) {
      // A pull read reports the client's id and not a proxy, as one batch can serve several.
      EXPECT_EQ(got, c()->id);
    } else {
      EXPECT_EQ(got, nullptr);
      EXPECT_STREQ(dravexc_error_str(), "warning : No data recieved with SYNC");
    }
    EXPECT_EQ(c()->overflow_count, k.dropped);
    // The sync has to clear this mark, so that the next read can ask for a new batch.
    EXPECT_EQ(c()->data_requested, 0);
    // Open starts a new server for each case, so the count begins at 0 and one read makes exactly
    // one request.
    EXPECT_EQ(fs_->Requests(DRAVEX_DRAVEX_CODE, DRAVEX_DRAVEX_REQ_DATA).size(), 1u);
  }
}

// ---- Without a server: the queue, dispatch and callbacks ----

dravex_msghdr_t DataHeader(uint16_t index, double stamp = 0) {
  dravex_msghdr_t h{};
  h.addr.interf = DRAVEX_RANGER_CODE;
  h.addr.index = index;
  h.type = DRAVEX_MSGTYPE_DATA;
  h.subtype = DRAVEX_RANGER_DATA_RANGE;
  h.timestamp = stamp;
  // The size is that of the struct in memory with its pointer, not of a packed message, and it
  // leaves out the array.
  h.size = sizeof(dravex_ranger_data_range_t);
  return h;
}

// Pushes a message whose body owns a malloc'd array, as decoding leaves it.
void PushRange(dravexc_client_t* c, double value, double stamp = 0) {
  // The struct is a local, so the queue must keep its own copy. The array goes over to the client
  // with the push and must not be freed here.
  dravex_ranger_data_range_t r{};
  r.ranges_count = 1;
  r.ranges = static_cast<double*>(malloc(sizeof(double)));
  r.ranges[0] = value;
  dravex_msghdr_t h = DataHeader(0, stamp);
  ASSERT_EQ(dravexc_client_push(c, &h, &r), 0);
}

TEST(Queue, OverflowDropsTheOldestMessage) {
  Client c(1);
  std::string err = Stderr([&] {
    // The bound is inclusive, one push more than the queue holds. With 512 places the values run
    // from 0 to 512, the last push drops the 0, and the first message popped is 1. The error is
    // printed once, for that one push.
    for (int i = 0; i <= DRAVEXC_QUEUE_SIZE; i++) PushRange(c.get(), i);
  });
  EXPECT_EQ(err, "dravexc error   : queue overflow; discarding packets\n");
  EXPECT_EQ(c->queue_len, DRAVEXC_QUEUE_SIZE);
  dravex_msghdr_t h;
  ASSERT_EQ(dravexc_client_pop(c.get(), &h, c->data), 0);
  auto* r = reinterpret_cast<dravex_ranger_data_range_t*>(c->data);
  EXPECT_EQ(r->ranges[0], 1.0);
  // Popping makes the test the owner of the array. The struct lies in the client's own buffer, so
  // only its contents are released, not the struct.
  dravex_ranger_data_range_t_cleanup(r);
  // Destroying the client releases the 511 bodies still held.
}

// One list for the callbacks of all proxies, so that their order across proxies shows. It outlives
// a test and has to be cleared before use.
std::vector<std::string> events;
void Note(void* what) { events.push_back(static_cast<const char*>(what)); }

TEST(Dispatch, ServesEveryProxyOfTheDeviceInOrder) {
  Client c(1);
  std::vector<Seen> log_a, log_b, log_other;
  LogProxy a, b, other;
  // The order of these calls is the order of service: a comes before b. The third proxy has
  // another index and must stay untouched.
  InitLogProxy(&a, c.get(), 0, &log_a);
  InitLogProxy(&b, c.get(), 0, &log_b);
  InitLogProxy(&other, c.get(), 1, &log_other);
  char tag_a[] = "a", tag_b1[] = "b1", tag_b2[] = "b2";
  dravexc_client_addcallback(c.get(), &a.dev, Note, tag_a);
  dravexc_client_addcallback(c.get(), &b.dev, Note, tag_b1);
  dravexc_client_addcallback(c.get(), &b.dev, Note, tag_b2);
  events.clear();

  PushRange(c.get(), 9, 12.5);
  void* id = nullptr;
  EXPECT_EQ(dravexc_client_read_nonblock_withproxy(c.get(), &id), 1);
  EXPECT_EQ(id, &b.dev);  // push mode reports the last proxy served
  EXPECT_EQ(events, (std::vector<std::string>{"a", "b1", "b2"}));
  EXPECT_EQ(log_a.size(), 1u);
  EXPECT_EQ(log_b.size(), 1u);
  EXPECT_TRUE(log_other.empty());
  EXPECT_EQ(a.dev.fresh, 1);
  EXPECT_EQ(b.dev.datatime, 12.5);
  EXPECT_EQ(other.dev.fresh, 0);
  EXPECT_EQ(c->data_time, 12.5);

  // Four callbacks at most; removal keeps the order of the others.
  dravexc_client_addcallback(c.get(), &b.dev, Note, tag_a);
  // The proxy b now holds b1, b2, a and b1 again, which fills the four places, so the next one is
  // refused.
  dravexc_client_addcallback(c.get(), &b.dev, Note, tag_b1);
  EXPECT_EQ(dravexc_client_addcallback(c.get(), &b.dev, Note, tag_b2), -1);
  EXPECT_STREQ(dravexc_error_str(),
               "too many registered callbacks; ignoring new callback");
  // Removal matches the function together with its data pointer and takes out both entries of b1,
  // the first and the last. That leaves b2 and a, in this order.
  dravexc_client_delcallback(c.get(), &b.dev, Note, tag_b1);
  ASSERT_EQ(b.dev.callback_count, 2);
  EXPECT_EQ(b.dev.callback_data[0], tag_b2);
  EXPECT_EQ(b.dev.callback_data[1], tag_a);

  for (LogProxy* p : {&a, &b, &other}) EXPECT_EQ(dravexc_device_term(&p->dev), 0);
  // The first call took a off the client's list, so a second one finds no such device and fails
  // without harm to the others.
  EXPECT_EQ(dravexc_device_term(&a.dev), -1);
  EXPECT_STREQ(dravexc_error_str(), "unknown device");
}

TEST(ReadQueued, DropsAnUnclaimedAckAndReadsOn) {
  Client c(1);
  std::vector<Seen> log;
  LogProxy p;
  InitLogProxy(&p, c.get(), 0, &log);
  dravex_msghdr_t ack{};
  ack.addr.interf = DRAVEX_DRAVEX_CODE;
  ack.type = DRAVEX_MSGTYPE_RESP_ACK;
  ack.subtype = DRAVEX_DRAVEX_REQ_DATA;
  // An acknowledgement has no body, so null goes with a header whose size is 0.
  dravexc_client_push(c.get(), &ack, nullptr);
  PushRange(c.get(), 3);
  void* id = nullptr;
  std::string err = Stderr(
      [&] { EXPECT_EQ(dravexc_client_read_nonblock_withproxy(c.get(), &id), 1); });
  EXPECT_EQ(err, "dravexc warning   : warning : Discarding unclaimed ACK\n");
  EXPECT_EQ(id, &p.dev);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].ranges, std::vector<double>{3});
  dravexc_device_term(&p.dev);
}

}  // namespace
}  // namespace dravexc_test
