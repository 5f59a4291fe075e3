// The watched and underlying devices of a pass-through driver:
// subscription, relayed requests, republished data and passed commands.
#include "passthrough.h"

#include <string.h>

#include "dravex/configfile.h"
#include "helpers.h"

WatchedDevice::WatchedDevice(Driver* owner) : owner_(owner) {
  memset(&addr_, 0, sizeof addr_);
}

// The address stored here is what Subscribe and From work on, so this has to succeed before either
// is used.
bool WatchedDevice::ReadRequired(ConfigFile* cf, int section, int interf, const char* key) {
  return cf->ReadDeviceAddr(&addr_, section, "requires", interf, -1, key) == 0;
}

int WatchedDevice::Subscribe(const char* kind) {
  device_ = SubscribeRequired(owner_, addr_, kind);
  return device_ ? 0 : -1;
}

// Clearing device_ makes a second call do nothing and lets Dev() report that the device is gone.
void WatchedDevice::Unsubscribe() {
  if (device_) device_->Unsubscribe(owner_->incoming_queue);
  device_ = nullptr;
}

bool WatchedDevice::From(const dravex_msghdr_t* hdr) const {
  return Device::MatchDeviceAddress(hdr->addr, addr_);
}

PassThrough::PassThrough(Driver* owner) : WatchedDevice(owner), relay_(owner) {}

int PassThrough::Subscribe(const dravex_devaddr_t& own, const char* kind) {
  // Checked before subscribing, so a refusal leaves device_ and the relay as they were.
  if (Device::MatchDeviceAddress(addr_, own)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self\n");
    return -1;
  }
  if (WatchedDevice::Subscribe(kind) != 0) return -1;
  // Attached only once the subscription has succeeded, so the relay is not handed a null device.
  relay_.Attach(device_);
  return 0;
}

void PassThrough::Unsubscribe() {
  // The relay lets go of the device while device_ still points at it; the base class then
  // unsubscribes and clears the pointer.
  relay_.Detach();
  WatchedDevice::Unsubscribe();
}

void PassThrough::Relay(QueuePointer& requester, dravex_msghdr_t* hdr, void* data) {
  relay_.SubmitWhole(requester, hdr, data);
}

RequestRelay::AnswerKind PassThrough::HandleAnswer(dravex_msghdr_t* hdr, void* data) {
  return relay_.HandleAnswer(hdr, data);
}

bool PassThrough::CheckTimeout() {
  // A request the relay gives up ends, and the next one (or none) becomes
  // current while the ended one still exists: a changed current request
  // means it gave up.
  dravex_msghdr_t* before = relay_.Current();
  relay_.CheckTimeout();
  // before is only compared, not dereferenced, because the request it points at may have ended.
  // With no request current beforehand the result is false.
  return before && relay_.Current() != before;
}

void PassThrough::Republish(const dravex_devaddr_t& own, dravex_msghdr_t* hdr, void* data,
                            bool restamp) {
  owner_->Publish(own, DRAVEX_MSGTYPE_DATA, hdr->subtype, data, 0,
                  restamp ? nullptr : &hdr->timestamp, true);
}

void PassThrough::PassCommand(dravex_msghdr_t* hdr, void* data) {
  if (device_) device_->PutMsg(owner_->incoming_queue, hdr, data, true);
}

void PassThrough::SendVelocity(double vx, double vy, double va, uint8_t state) {
  if (!device_) return;
  dravex_position2d_cmd_vel_t cmd;
  // Zeroes the fields that are not set below, so that Stop really sends a record of zeros.
  memset(&cmd, 0, sizeof cmd);
  cmd.velocity.x = vx;
  cmd.velocity.y = vy;
  cmd.velocity.yaw = va;
  cmd.state = state;
  device_->PutMsg(owner_->incoming_queue, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL, &cmd,
                  sizeof cmd, nullptr);
}
