// ToRanger: the base of the drivers that serve a ranger device (interface
// 62) computed from one other device of the same server, the input.
//
// It holds the ranger's geometry. ComposedDriver holds the input device,
// answers the support query about the support query itself, and relays the
// property requests to the input and their answers back; every request that
// needs the input goes through its RequestRelay, so that the input is asked
// one thing at a time and each requester gets its own answer. The derived
// drivers translate the ranger requests they handle into requests of the
// input, the answers back, and the input's data into ranger data. No
// thread: the drivers run in the server's main loop.
#ifndef DRAVEX_TORANGER_H
#define DRAVEX_TORANGER_H

#include "composeddriver.h"

class ToRanger : public ComposedDriver {
 public:
  // The "provides" entry must name a ranger device.
  ToRanger(ConfigFile* cf, int section);
  ~ToRanger() override;

  int Setup() override;
  // Unsubscribes from the input and releases the geometry.
  int Shutdown() override;

 protected:
  // Releases the element arrays of the geometry and zeroes it.
  void ReleaseGeom();

  dravex_ranger_geom_t device_geom;
};

#endif
