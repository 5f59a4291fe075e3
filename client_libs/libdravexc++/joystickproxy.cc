// The joystick proxy class.
#include "dravex/dravexc++.h"

namespace DravexCc {

// Opens a joystick proxy for the object's use and hands out its axis count and positions, read
// from the library's record under the connection's mutex.
LinuxjoystickProxy::LinuxjoystickProxy(DravexClient* aPc, unsigned aIndex)
    : ClientProxy(aPc, aIndex), mDevice(nullptr) {
  Subscribe(aIndex);
}

LinuxjoystickProxy::~LinuxjoystickProxy() { Unsubscribe(); }

void LinuxjoystickProxy::Subscribe(unsigned aIndex) {
  mDevice = Open(dravexc_joystick_create, dravexc_joystick_subscribe,
                 dravexc_joystick_destroy, aIndex, "LinuxjoystickProxy::LinuxjoystickProxy()");
  mInfo = &mDevice->info;
}

void LinuxjoystickProxy::Unsubscribe() {
  Close(mDevice, dravexc_joystick_unsubscribe, dravexc_joystick_destroy);
}

unsigned LinuxjoystickProxy::GetAxesCount() const {
  return static_cast<unsigned>(GetVar(mDevice->axes_count));
}

double LinuxjoystickProxy::GetAxes(unsigned aIndex) const {
  // The count and the position under one lock: the record may change
  // between two reads.
  auto lock = Lock();
  // The count is signed: -1 cast to unsigned would let nearly every index through, so the sign is
  // tested first. With 2 axes, index 2 gives -1.0, as does a real position of -1.
  if (mDevice->axes_count < 0 || aIndex >= static_cast<unsigned>(mDevice->axes_count))
    return -1.0;
  return static_cast<double>(mDevice->pos[aIndex]);
}

std::ostream& operator<<(std::ostream& os, const LinuxjoystickProxy& j) {
  os << "#Linuxjoystick (" << j.GetInterface() << ":" << j.GetIndex() << ")" << std::endl;
  // Each call locks by itself, so the count is read afresh before each axis.
  for (unsigned i = 0; i < j.GetAxesCount(); i++) os << i << ": " << j[i] << std::endl;
  return os;
}

}  // namespace DravexCc
