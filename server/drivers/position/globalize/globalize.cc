// The globalize driver: the global pose with the base's stall flag, the
// rate-limited velocity commands and the requests relayed to the base.
#include "globalize.h"

#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

// Presents two position2d devices as one. ProcessMessage sorts what arrives: velocity commands
// pass the rate limit in Command on their way to the base, requests go into the relay of local,
// the base's replies go to Answer, and global poses are published with the stall flag last seen
// from the base. Update has to keep running, because it sends a held command when its time comes
// and lets the relay check for timeouts. Setup clears what an earlier run left behind before it
// subscribes to both inputs.
Globalize::Globalize(ConfigFile* cf, int section)
    : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      local(this),
      global(this),
      cmd_interval(-1),
      last_cmd_time(0),
      forwarded(false),
      local_stall(0),
      clock_(&monotonic_) {
  memset(&position_addr, 0, sizeof position_addr);
  if (cf->ReadDeviceAddr(&position_addr, section, "provides", DRAVEX_POSITION2D_CODE, -1,
                         NULL) != 0 ||
      AddInterface(position_addr) != 0 ||
      !local.ReadRequired(cf, section, DRAVEX_POSITION2D_CODE, "local") ||
      !global.ReadRequired(cf, section, DRAVEX_POSITION2D_CODE, "global")) {
    SetError(-1);
    return;
  }
  cmd_interval = cf->ReadFloat(section, "cmd_interval", cmd_interval);
}

Globalize::~Globalize() {}

double Globalize::Now() {
  double t = 0;
  clock_->GetTimeDouble(&t);
  return t;
}

int Globalize::Setup() {
  last_cmd_time = 0;
  // With this false the first command after a set-up goes out at once, whatever the clock says.
  forwarded = false;
  held.reset();
  local_stall = 0;
  if (Device::MatchDeviceAddress(global.Addr(), position_addr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self\n");
    return -1;
  }
  if (local.Subscribe(position_addr, "local position2d") != 0) return -1;
  if (global.Subscribe("global position2d") != 0) {
    // Undone so that a failed set-up does not leave the base subscribed.
    local.Unsubscribe();
    return -1;
  }
  return 0;
}

int Globalize::Shutdown() {
  // Whatever waits for the base is refused now, not answered to nobody.
  local.Unsubscribe();
  global.Unsubscribe();
  held.reset();
  return 0;
}

void Globalize::Forward(dravex_msghdr_t* hdr, void* data, double now) {
  local.PassCommand(hdr, data);
  last_cmd_time = now;
  forwarded = true;
}

void Globalize::Command(dravex_msghdr_t* hdr, void* data) {
  double now = Now();
  // With an interval of 0.5 and a command sent at 100, one at 100.2 is held and goes out in the
  // first Update at 100.5 or later.
  if (cmd_interval > 0 && forwarded && now - last_cmd_time < cmd_interval) {
    // Only the newest counts: it goes once the interval is over.
    held.reset(new Message(*hdr, data, true));
    return;
  }
  // A command still held is older than this one and would otherwise follow it to the base.
  held.reset();
  Forward(hdr, data, now);
}

void Globalize::Update() {
  // Messages run first, so a newer command can replace the held one before that is sent.
  Driver::Update();
  local.CheckTimeout();
  if (held) {
    double now = Now();
    if (now - last_cmd_time >= cmd_interval) {
      // Moved out so that held is empty again, while the message lives until Forward has used it.
      std::unique_ptr<Message> m(std::move(held));
      Forward(m->GetHeader(), m->GetPayload(), now);
    }
  }
}

int Globalize::Answer(dravex_msghdr_t* hdr, void* data) {
  switch (local.HandleAnswer(hdr, data)) {
    case RequestRelay::kDone:
    case RequestRelay::kStale:
      return 0;
    default:
      break;
  }
  if (!local.Requests().Busy()) {
    DRAVEX_ERROR("error   : last_rq < 0\n");
    return -1;
  }
  // A request is waiting, but this is not its answer; it is dropped and the request goes on
  // waiting.
  DRAVEX_MSG(2, "globalize: %s %d of the local device answers no request waiting for it; "
                "dropped\n",
             msgtype_to_str(hdr->type), hdr->subtype);
  return 0;
}

int Globalize::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (!hdr) {
    DRAVEX_ERROR("error   : NULL hdr\n");
    return -1;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL, position_addr)) {
    if (!data) {
      DRAVEX_ERROR("error   : NULL data\n");
      return -1;
    }
    if (!WholeRecord<dravex_position2d_cmd_vel_t>(hdr, data, "velocity command")) return 0;
    Command(hdr, data);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, -1, position_addr)) {
    RequestRelay& r = local.Requests();
    // Nine held and one at the base make ten, so the next request is refused with -1.
    if (r.Held() + (r.Busy() ? 1 : 0) >= kMaxRequests) return -1;
    local.Relay(reply_queue, hdr, data);
    return 0;
  }
  if ((hdr->type == DRAVEX_MSGTYPE_RESP_ACK || hdr->type == DRAVEX_MSGTYPE_RESP_NACK) &&
      local.From(hdr))
    return Answer(hdr, data);
  if (hdr->type != DRAVEX_MSGTYPE_DATA || hdr->subtype != DRAVEX_POSITION2D_DATA_STATE)
    return -1;
  if (global.From(hdr)) {
    if (!data) {
      DRAVEX_ERROR("error   : NULL data\n");
      return -1;
    }
    auto* d = WholeRecord<dravex_position2d_data_t>(hdr, data, "global position2d data");
    if (!d) return 0;
    // Changed in a copy, so that the received message keeps its own stall flag.
    dravex_position2d_data_t pose = *d;
    pose.stall = local_stall;
    // The timestamp of the global pose is passed on, so clients see when it was measured rather
    // than when it was relayed.
    Publish(position_addr, DRAVEX_MSGTYPE_DATA, hdr->subtype, &pose, 0, &hdr->timestamp, true);
    return 0;
  }
  if (local.From(hdr)) {
    if (!data) {
      DRAVEX_ERROR("error   : NULL data\n");
      return -1;
    }
    auto* d = WholeRecord<dravex_position2d_data_t>(hdr, data, "local position2d data");
    // Kept until the base reports again; poses that come before its first report carry 0.
    if (d) local_stall = d->stall;
    return 0;
  }
  return -1;
}

Driver* Globalize_Init(ConfigFile* cf, int section) { return new Globalize(cf, section); }

void globalize_Register(DriverTable* table) { table->AddDriver("globalize", Globalize_Init); }
