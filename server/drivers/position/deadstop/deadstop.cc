// The dead-stop watchdog: the loop that stops (and nudges) a base left
// without commands, and the pass-through of everything else.
#include "deadstop.h"

#include <math.h>
#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

namespace {

// Velocities below this are no motion.
const double kStill = 1e-9;
// The turn of a nudge, rad/s.
const double kNudge = 0.4;
// The pause of one pass of the loop, s.
const double kPass = 0.001;

}  // namespace

DeadStop::DeadStop(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      position(this),
      timeout(0.5),
      cheat_time(0),
      last_command_time(0),
      stopped(1),
      state(0),
      state_start(0),
      clock_(&monotonic_) {
  if (cf->ReadDeviceAddr(&provided_addr, section, "provides", DRAVEX_POSITION2D_CODE, -1,
                         NULL) != 0 ||
      AddInterface(provided_addr) != 0 ||
      !position.ReadRequired(cf, section, DRAVEX_POSITION2D_CODE)) {
    SetError(-1);
    return;
  }
  timeout = cf->ReadFloat(section, "timeout", timeout);
  // Written as a negated comparison so that NaN is refused along with negative values. Zero is
  // allowed and means a stop without delay.
  if (!(timeout >= 0)) {
    DRAVEX_ERROR("error   : Invalid timeout value\n");
    SetError(-1);
    return;
  }
  cheat_time = cf->ReadFloat(section, "cheat_time", cheat_time);
  if (!(cheat_time >= 0)) {
    DRAVEX_ERROR("error   : Invalid cheat_time value\n");
    SetError(-1);
    return;
  }
}

DeadStop::~DeadStop() {}

double DeadStop::Now() {
  double t = 0;
  clock_->GetTimeDouble(&t);
  return t;
}

int DeadStop::MainSetup() { return position.Subscribe(provided_addr, "position2d"); }

void DeadStop::MainQuit() { position.Unsubscribe(); }

void DeadStop::ForwardFailed() { DRAVEX_WARN("warning : failed to forward request\n"); }

int DeadStop::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (!hdr) {
    DRAVEX_ERROR("error   : NULL header\n");
    return -1;
  }
  if (position.From(hdr)) {
    if (hdr->type == DRAVEX_MSGTYPE_RESP_ACK || hdr->type == DRAVEX_MSGTYPE_RESP_NACK) {
      // The warning is given only when this answer completes a relayed request and refuses it.
      if (position.HandleAnswer(hdr, data) == RequestRelay::kDone &&
          hdr->type == DRAVEX_MSGTYPE_RESP_NACK)
        ForwardFailed();
      return 0;
    }
    if (hdr->type == DRAVEX_MSGTYPE_DATA) {
      if (!data) return -1;
      position.Republish(provided_addr, hdr, data, true);
      return 0;
    }
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, -1, provided_addr)) {
    if (!data) return -1;
    if (hdr->subtype == DRAVEX_POSITION2D_CMD_VEL) {
      auto* c = WholeRecord<dravex_position2d_cmd_vel_t>(hdr, data, "velocity command");
      if (!c) return 0;
      // Only velocity commands change this flag. A position command renews the time below but
      // leaves the flag alone, so a base last told to move can still be nudged after one.
      stopped = fabs(c->velocity.x) < kStill && fabs(c->velocity.y) < kStill &&
                fabs(c->velocity.yaw) < kStill;
    }
    last_command_time = Now();
    position.PassCommand(hdr, data);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, -1, provided_addr)) {
    if (!data) DRAVEX_WARN("warning : NULL data request %d:%d\n", hdr->type, hdr->subtype);
    // Through the relay, so the watchdog goes on while the base answers.
    position.Relay(reply_queue, hdr, data);
    return 0;
  }
  return -1;
}

// With timeout 0.5, cheat_time 2 and a last moving command at 0, the stop begins at 0.5, the turn
// at 2.5 and the next stop at 3.0, and the next turn follows at 5.0. A fresh command returns to
// state 0 and nothing is sent, leaving the base to the client.
void DeadStop::Watch(double now) {
  if (now - last_command_time < timeout) {
    state = 0;
    return;
  }
  double turn = 0;
  switch (state) {
    case 0:
      state = 1;
      state_start = now;
      break;
    case 1:
      if (cheat_time > 0 && !stopped && now - state_start >= cheat_time) {
        turn = kNudge;
        // The start time is kept from the stop, which is why the turn ends at cheat_time + timeout
        // after it and not at timeout alone.
        state = 2;
      }
      break;
    default:
      if (now - state_start >= cheat_time + timeout)
        state = 0;
      else
        turn = kNudge;
      break;
  }
  position.SendVelocity(0, 0, turn, 1);
}

void DeadStop::Main() {
  double now = Now();
  // Counting from the start of the loop gives the client one full timeout to send its first
  // command. With stopped at 1, no nudge can come before a velocity command has asked for motion.
  last_command_time = now;
  state_start = now;
  state = 0;
  stopped = 1;
  for (;;) {
    TestCancel();
    // Messages run before Watch, so a command already in the queue renews the time before the
    // watchdog judges it.
    ProcessMessages();
    if (position.CheckTimeout()) ForwardFailed();
    Watch(Now());
    // Waiting on the queue rather than sleeping: a command is taken as soon
    // as it comes.
    Wait(kPass);
  }
}

Driver* DeadStop_Init(ConfigFile* cf, int section) { return new DeadStop(cf, section); }

void deadstop_Register(DriverTable* table) { table->AddDriver("deadstop", DeadStop_Init); }
