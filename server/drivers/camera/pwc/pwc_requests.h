// The private requests of the kernel's Philips webcam driver on its
// Video4Linux node, and the records they carry, as this library uses them.
// They are declared here from that driver's interface (no header of this
// machine carries them); the codes are built with the kernel's
// request-encoding macros on these records.
#ifndef DRAVEX_DRIVERS_PWC_REQUESTS_H
#define DRAVEX_DRIVERS_PWC_REQUESTS_H

#include <linux/ioctl.h>

namespace pwc {

struct Probe {
  char name[32];
  int type;
};

// White balance modes.
enum { kWbIndoor = 0, kWbOutdoor = 1, kWbFluorescent = 2, kWbManual = 3, kWbAuto = 4 };

struct WhiteBalance {
  int mode;
  int manual_red, manual_blue;  // what the camera is told in manual mode
  int read_red, read_blue;      // what it measured
};

struct WbSpeed {
  int control_speed;
  int control_delay;
};

struct Leds {
  int led_on;   // ms
  int led_off;  // ms
};

struct MotorRange {
  int pan_min, pan_max, tilt_min, tilt_max;  // hundredths of a degree
};

struct MotorAngles {
  int absolute;  // 1: absolute angles, 0: relative steps
  int pan, tilt; // hundredths of a degree
};

struct MotorStatus {
  int status;
  int time_pan;
  int time_tilt;
};

constexpr unsigned long kRestoreUser = _IO('v', 192);
constexpr unsigned long kSaveUser = _IO('v', 193);
constexpr unsigned long kFactory = _IO('v', 194);
constexpr unsigned long kSetCompression = _IOW('v', 195, int);
constexpr unsigned long kGetCompression = _IOR('v', 195, int);
constexpr unsigned long kProbe = _IOR('v', 199, Probe);
constexpr unsigned long kSetAgc = _IOW('v', 200, int);
constexpr unsigned long kGetAgc = _IOR('v', 200, int);
constexpr unsigned long kSetShutter = _IOW('v', 201, int);
constexpr unsigned long kSetWb = _IOW('v', 202, WhiteBalance);
constexpr unsigned long kGetWb = _IOR('v', 202, WhiteBalance);
constexpr unsigned long kSetWbSpeed = _IOW('v', 203, WbSpeed);
constexpr unsigned long kGetWbSpeed = _IOR('v', 203, WbSpeed);
constexpr unsigned long kSetLed = _IOW('v', 205, Leds);
constexpr unsigned long kGetLed = _IOR('v', 205, Leds);
constexpr unsigned long kSetContour = _IOW('v', 206, int);
constexpr unsigned long kGetContour = _IOR('v', 206, int);
constexpr unsigned long kSetBacklight = _IOW('v', 207, int);
constexpr unsigned long kGetBacklight = _IOR('v', 207, int);
constexpr unsigned long kSetFlicker = _IOW('v', 208, int);
constexpr unsigned long kGetFlicker = _IOR('v', 208, int);
constexpr unsigned long kSetDynNoise = _IOW('v', 209, int);
constexpr unsigned long kGetDynNoise = _IOR('v', 209, int);
constexpr unsigned long kMotorReset = _IOW('v', 211, int);
constexpr unsigned long kMotorGetRange = _IOR('v', 211, MotorRange);
constexpr unsigned long kMotorSetAngle = _IOW('v', 212, MotorAngles);
constexpr unsigned long kMotorGetAngle = _IOR('v', 212, MotorAngles);
constexpr unsigned long kMotorStatus = _IOR('v', 213, MotorStatus);

}  // namespace pwc

#endif
