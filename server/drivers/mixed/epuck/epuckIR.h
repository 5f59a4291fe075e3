// The e-puck's eight infrared proximity sensors: their poses on the body and
// the conversion of their readings into ranges.
#ifndef DRAVEX_DRIVERS_EPUCK_IR_H
#define DRAVEX_DRIVERS_EPUCK_IR_H

#include <vector>

#include "epuckInterface.h"

class EpuckIR : public EpuckInterface {
 public:
  static const unsigned SENSORS = 8;

  struct IRData {
    std::vector<float> voltages;  // the raw readings
    std::vector<float> ranges;    // m
  };

  explicit EpuckIR(const SerialPort* port);

  IRData GetIRData() const;
  std::vector<Triple> GetGeometry() const { return geometry; }

  // The range of one reading, m.
  static float Range(int reading);

 private:
  std::vector<Triple> geometry;
};

#endif
