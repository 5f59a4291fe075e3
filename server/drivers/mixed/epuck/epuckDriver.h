// "epuck": an e-puck robot on its serial link, running the matching
// robot-side program. The wheels and odometry are a position2d device, the
// eight infrared sensors an ir device, the camera a camera device and the
// LEDs up to ten blinkenlight devices ("ring_led0" ... "ring_led7",
// "front_led", "body_led"); any subset may be provided.
//
// The worker polls the robot with no pause of its own: the serial round
// trips pace it. Subscriptions run in the subscriber's thread and talk to
// the robot too (a position2d unsubscription stops the motors), so every
// exchange, a request with its whole answer, and every touch of the
// odometry happen under io_mutex_. The mutex is released before the
// framework's subscription calls, which may stop the worker, and is never
// held at a stopping point outside an exchange.
#ifndef DRAVEX_DRIVERS_EPUCK_DRIVER_H
#define DRAVEX_DRIVERS_EPUCK_DRIVER_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dravex/catalogue.h"
#include "dravex/driver.h"

class ConfigFile;
class DriverTable;
class EpuckCamera;
class EpuckIR;
class EpuckLEDs;
class EpuckPosition2d;
class SerialPort;

class EpuckDriver : public ThreadedDriver {
 public:
  static const unsigned EXPECTED_EPUCK_SIDE_VERSION = 300;
  static const int LED_DEVICES = 10;  // eight on the ring, front, body

  EpuckDriver(ConfigFile* cf, int section);
  ~EpuckDriver() override;

  int Subscribe(dravex_devaddr_t addr) override;
  int Unsubscribe(dravex_devaddr_t addr) override;
  int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) override;

  static Driver* EpuckDriver_Init(ConfigFile* cf, int section);

 private:
  void Main() override;
  int MainSetup() override;
  void MainQuit() override;

  // One exchange with the robot under io_mutex_; false when an answer did
  // not come (the first of a run of such warns that the robot is silent).
  bool Exchange(const std::function<void()>& exchange);
  bool IsOurs(const dravex_devaddr_t& addr) const;

  std::unique_ptr<SerialPort> serialPort;
  std::unique_ptr<EpuckPosition2d> epuckPosition2d;
  std::unique_ptr<EpuckIR> epuckIR;
  std::unique_ptr<EpuckCamera> epuckCamera;
  std::unique_ptr<EpuckLEDs> epuckLEDs;

  dravex_devaddr_t position2dAddr{};
  dravex_devaddr_t irAddr{};
  dravex_devaddr_t cameraAddr{};
  dravex_devaddr_t ledAddr[LED_DEVICES]{};
  bool ledProvided[LED_DEVICES]{};

  // The port, the helpers' state and silent_; guarded by this.
  std::mutex io_mutex_;
  bool silent_ = false;

  // The worker's records and the buffers behind their arrays, made when
  // the worker starts and released when it ends.
  dravex_position2d_data_t posData{};
  dravex_ir_data_t irData{};
  dravex_camera_data_t cameraData{};
  std::vector<float> irVoltages, irRanges;
  std::vector<uint8_t> image;
};

void epuck_Register(DriverTable* table);

#endif
