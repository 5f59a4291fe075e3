// The e-puck's LEDs: eight on the ring, the front LED and the body LED.
// The state is kept here and every change sends all of it.
#ifndef DRAVEX_DRIVERS_EPUCK_LEDS_H
#define DRAVEX_DRIVERS_EPUCK_LEDS_H

#include "epuckInterface.h"

class EpuckLEDs : public EpuckInterface {
 public:
  static const unsigned RING_LEDS_NUMBER = 8;

  // All off in memory; sends nothing.
  explicit EpuckLEDs(const SerialPort* port);

  void SetRingLED(const bool* states);
  // An index above 7 does nothing.
  void SetRingLED(unsigned int index, bool state);
  void SetFrontLED(bool state);
  void SetBodyLED(bool state);
  // All off in memory; sends nothing.
  void ClearInternal();
  void SendLEDState() const;

 private:
  bool ringLEDsState[RING_LEDS_NUMBER];
  bool frontLEDState;
  bool bodyLEDState;
};

#endif
