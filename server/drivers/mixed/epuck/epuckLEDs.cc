// The LED state of the e-puck, sent whole as two bit bytes.
#include "epuckLEDs.h"

#include "serialport.h"

// Keeps the on/off state of the LEDs in memory and sends all of it whenever a setter changes one.
// SendLEDState only reads that state, so setters store first and send afterwards.
EpuckLEDs::EpuckLEDs(const SerialPort* port) : EpuckInterface(port) { ClearInternal(); }

void EpuckLEDs::ClearInternal() {
  for (bool& s : ringLEDsState) s = false;
  frontLEDState = false;
  bodyLEDState = false;
}

void EpuckLEDs::SetRingLED(const bool* states) {
  for (unsigned i = 0; i < RING_LEDS_NUMBER; ++i) ringLEDsState[i] = states[i];
  SendLEDState();
}

void EpuckLEDs::SetRingLED(unsigned int index, bool state) {
  if (index >= RING_LEDS_NUMBER) return;
  ringLEDsState[index] = state;
  SendLEDState();
}

void EpuckLEDs::SetFrontLED(bool state) {
  frontLEDState = state;
  SendLEDState();
}

void EpuckLEDs::SetBodyLED(bool state) {
  bodyLEDState = state;
  SendLEDState();
}

// Ring LED i is bit i: LEDs 0 and 3 give 9. Front is 1 and body 2 in the second byte. The
// answering byte must be read, or the next request would take it.
void EpuckLEDs::SendLEDState() const {
  unsigned char ring = 0;
  for (unsigned i = 0; i < RING_LEDS_NUMBER; ++i)
    if (ringLEDsState[i]) ring |= (unsigned char)(1u << i);
  unsigned char others = (frontLEDState ? 1 : 0) | (bodyLEDState ? 2 : 0);
  SendRequest(SET_LED_POWER);
  serialPort->sendChar((char)ring);
  serialPort->sendChar((char)others);
  serialPort->recvChar();
}
