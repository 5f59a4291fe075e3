// FromRanger: the base of the drivers that serve a laser device (interface
// 6) computed from a ranger device (62) of the same server, the input.
//
// ComposedDriver holds the input ranger, answers the support query about the
// support query itself and relays the property requests to the ranger and
// their answers back; every request that needs the ranger goes through its
// RequestRelay, so the ranger is asked one thing at a time and each
// requester gets its own answer. No thread: the drivers run in the server's
// main loop.
#ifndef DRAVEX_FROMRANGER_H
#define DRAVEX_FROMRANGER_H

#include "composeddriver.h"

class FromRanger : public ComposedDriver {
 public:
  // The "provides" entry must name a laser device.
  FromRanger(ConfigFile* cf, int section);
  ~FromRanger() override;
};

#endif
