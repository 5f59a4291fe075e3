// The base of the classes that talk to the e-puck's robot-side program: the
// shared serial port and the one-byte request codes.
#ifndef DRAVEX_DRIVERS_EPUCK_INTERFACE_H
#define DRAVEX_DRIVERS_EPUCK_INTERFACE_H

class SerialPort;

class EpuckInterface {
 public:
  // The robot-side program's requests.
  enum Request {
    CONFIG_CAMERA = 2,
    SET_MOTORS_SPEED = 19,
    GET_STEPS = 20,
    STOP_MOTORS = 21,
    GET_IR_PROX = 22,
    GET_CAMERA_IMG = 23,
    SET_LED_POWER = 24,
  };

  // A planar pose or motion: metres, metres, radians.
  struct Triple {
    float x;
    float y;
    float theta;
  };

  static const float EPUCK_DIAMETER;  // m

  // The port is the driver's; it must outlive this object.
  explicit EpuckInterface(const SerialPort* port) : serialPort(port) {}
  virtual ~EpuckInterface() = default;

 protected:
  void SendRequest(Request request) const;
  const SerialPort* const serialPort;
};

#endif
