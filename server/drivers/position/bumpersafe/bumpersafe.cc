// The bumper safety stop: new contacts, the command gate and the motor
// power request that accepts the contacts as they are.
#include "bumpersafe.h"

#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

// Stands between a client and a base, passing requests, answers and data through while bumper
// reports decide whether motion commands may pass. Each fresh report is compared with the last
// state accepted as safe: a new contact sets the block and stops the base, anything else lifts the
// block and becomes the new safe state. A motor power request can also accept the current
// contacts. Setup begins blocked, so nothing moves until a report or such a request arrives.
BumperSafe::BumperSafe(ConfigFile* cf, int section)
    : Driver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_POSITION2D_CODE),
      position(this),
      blocked(false),
      bumper(this),
      last_bumper_time(0) {
  if (GetError() != 0) return;
  if (!position.ReadRequired(cf, section, DRAVEX_POSITION2D_CODE) ||
      !bumper.ReadRequired(cf, section, DRAVEX_BUMPER_CODE))
    SetError(-1);
}

BumperSafe::~BumperSafe() {}

int BumperSafe::SetupPosition() { return position.Subscribe(provided_addr, "position"); }

int BumperSafe::ShutdownPosition() {
  position.Unsubscribe();
  return 0;
}

int BumperSafe::SetupBumper() { return bumper.Subscribe("bumper"); }

int BumperSafe::ShutdownBumper() {
  bumper.Unsubscribe();
  return 0;
}

int BumperSafe::Setup() {
  // Set before either subscription, since the state of the bumpers is unknown until the first
  // report.
  blocked = true;
  if (SetupPosition() != 0) {
    DRAVEX_ERROR("error   : Bumber safe failed to connect to undelying position device %d:%d\n",
                 position.Addr().interf, position.Addr().index);
    return -1;
  }
  if (SetupBumper() != 0) {
    DRAVEX_ERROR("error   : Bumber safe failed to connect to undelying bumper device %d:%d\n",
                 bumper.Addr().interf, bumper.Addr().index);
    // Undoes the base subscription made above, so a failed set-up leaves the base without a
    // subscriber.
    ShutdownPosition();
    return -1;
  }
  return 0;
}

int BumperSafe::Shutdown() {
  ShutdownPosition();
  ShutdownBumper();
  return 0;
}

void BumperSafe::Update() {
  position.CheckTimeout();
  Driver::Update();
}

// With {0, 1} safe, a report of {0, 1} is nothing new, while {1, 1} is new at index 0. A released
// bumper never counts, so an empty report gives false.
bool BumperSafe::NewlyPressed() const {
  // Pressed, whatever non-zero value a bumper reports; a bumper the safe
  // state does not have was not pressed in it.
  for (size_t i = 0; i < current_bumpers.size(); i++) {
    bool safe = i < safe_bumpers.size() && safe_bumpers[i] != 0;
    if (current_bumpers[i] != 0 && !safe) return true;
  }
  return false;
}

// Returns 0 for a message dealt with, even if it was dropped, and -1 for one not handled here. The
// motor power branch must precede the general request branch, which matches every subtype and
// would relay the request without accepting the contacts.
int BumperSafe::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (hdr->type == DRAVEX_MSGTYPE_SYNC) return 0;
  if (hdr->type == DRAVEX_MSGTYPE_DATA && hdr->subtype == DRAVEX_BUMPER_DATA_STATE &&
      bumper.From(hdr)) {
    auto* d = WholeRecord<dravex_bumper_data_t>(hdr, data, "bumper data");
    if (!d) return 0;
    if (d->bumpers_count && !d->bumpers) {
      DRAVEX_WARN("warning : bumper data without its states; dropped\n");
      return 0;
    }
    // Older data, and data that repeat the last, say nothing new.
    if (hdr->timestamp - last_bumper_time < 0.001) return 0;
    // Moved only by reports that are taken, so close ones cannot hold the state back for long:
    // after one at t, those at t + 0.0004 and t + 0.0008 are skipped and t + 0.0012 is taken.
    last_bumper_time = hdr->timestamp;
    current_bumpers.assign(d->bumpers, d->bumpers + d->bumpers_count);
    if (NewlyPressed()) {
      // The safe state stays as it was, so a repeated report of the same contact is still new and
      // sends another stop.
      blocked = true;
      position.Stop();
    } else {
      blocked = false;
      // Following releases matters as well: once {0, 1} has become {0, 0}, pressing the second
      // bumper again is a new contact.
      safe_bumpers = current_bumpers;
    }
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_MOTOR_POWER,
                            provided_addr)) {
    auto* p = WholeRecord<dravex_position2d_power_config_t>(hdr, data, "motor power request");
    if (!p) {
      Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
      return 0;
    }
    // Motors on while blocked: the client takes the contacts as they are.
    // The base itself answers either way, so motors said to be off are.
    if (blocked && p->state == 1) {
      safe_bumpers = current_bumpers;
      blocked = false;
    }
    position.Relay(reply_queue, hdr, data);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, -1, provided_addr)) {
    position.Relay(reply_queue, hdr, data);
    return 0;
  }
  if (position.From(hdr)) {
    if (hdr->type == DRAVEX_MSGTYPE_RESP_ACK || hdr->type == DRAVEX_MSGTYPE_RESP_NACK) {
      position.HandleAnswer(hdr, data);
      return 0;
    }
    if (hdr->type == DRAVEX_MSGTYPE_DATA) {
      position.Republish(provided_addr, hdr, data);
      return 0;
    }
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL, provided_addr)) {
    if (WholeRecord<dravex_position2d_cmd_vel_t>(hdr, data, "velocity command") && !blocked)
      position.PassCommand(hdr, data);
    // A command held back by the block counts as handled, so it does not come out as an unknown
    // message.
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_POS, provided_addr)) {
    if (WholeRecord<dravex_position2d_cmd_pos_t>(hdr, data, "position command") && !blocked)
      position.PassCommand(hdr, data);
    return 0;
  }
  return -1;
}

Driver* BumperSafe_Init(ConfigFile* cf, int section) { return new BumperSafe(cf, section); }

void bumpersafe_Register(DriverTable* table) { table->AddDriver("bumper_safe", BumperSafe_Init); }
