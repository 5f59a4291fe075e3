// Infrared readings of the e-puck as ranges, piecewise linear in the
// reading.
#include "epuckIR.h"

#include "serialport.h"

// Asks the robot for its infrared readings and turns each into metres, next to a fixed table of
// sensor poses. Table entries and readings share one index, so their order must stay the same.
EpuckIR::EpuckIR(const SerialPort* port) : EpuckInterface(port) {
  // On a circle of 0.035 m, facing outward.
  geometry = {
      {0.033437f, -0.010343f, -0.3f},       {0.022531f, -0.026784f, -0.8714285f},
      {0.0f, -0.035f, -1.5707964f},         {-0.029707f, -0.018507f, -2.5844498f},
      {-0.029707f, 0.018507f, 2.5844498f},  {0.0f, 0.035f, 1.5707964f},
      {0.022531f, 0.026784f, 0.8714285f},   {0.033437f, 0.010343f, 0.3f},
  };
}

// Reading 100 gives 0.0634 m, 500 gives 0.0277 m and 1000 gives 0.0192 m; 941 itself still belongs
// to the middle line.
float EpuckIR::Range(int r) {
  double range;
  if (r > 941)
    range = -4.226e-06 * r + 0.023378;
  else if (r >= 404)
    range = -1.8174e-05 * r + 0.036798;
  else
    range = -0.00012936 * r + 0.076357;
  return (float)range;
}

EpuckIR::IRData EpuckIR::GetIRData() const {
  IRData data;
  data.voltages.reserve(SENSORS);
  data.ranges.reserve(SENSORS);
  SendRequest(GET_IR_PROX);
  for (unsigned i = 0; i < SENSORS; ++i) {
    int r = serialPort->recvInt();
    data.voltages.push_back((float)r);
    data.ranges.push_back(Range(r));
  }
  return data;
}
