// Requests to the robot-side program go out as one byte.
#include "epuckInterface.h"

#include "serialport.h"

const float EpuckInterface::EPUCK_DIAMETER = 0.07f;

void EpuckInterface::SendRequest(Request request) const {
  serialPort->sendChar((char)request);
}
