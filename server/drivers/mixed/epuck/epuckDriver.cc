// The e-puck driver: configuration, the version handshake, the polling
// loop and the messages of its devices.
#include "epuckDriver.h"

#include <math.h>
#include <string.h>

#include <exception>
#include <string>

#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "epuckCamera.h"
#include "epuckIR.h"
#include "epuckLEDs.h"
#include "epuckPosition2d.h"
#include "pause.h"
#include "serialport.h"

namespace {

// Connects one e-puck on a serial port to the server's devices. The constructor makes a helper for
// each configured kind of device, MainSetup opens the port and checks the robot-side version, and
// Main then polls wheels, infrared and camera and publishes what came back. Commands and requests
// arrive through ProcessMessage. Subscriber threads use the same helpers as the worker, so robot
// traffic runs through Exchange or with io_mutex_ held. A null helper pointer means that its
// device is not provided. These labels share their index with ledAddr and ledProvided.
const char* const kLedLabels[EpuckDriver::LED_DEVICES] = {
    "ring_led0", "ring_led1", "ring_led2", "ring_led3", "ring_led4",
    "ring_led5", "ring_led6", "ring_led7", "front_led", "body_led"};
// Positions of the two LEDs outside the ring in kLedLabels; indexes 0 to 7 go to SetRingLED
// unchanged, so reordering the labels means changing these too.
const int kFrontLed = 8;
const int kBodyLed = 9;

// A speed as a float: finite values far beyond what the wheels do are held
// where the conversion is defined (they give full speed either way).
float ToFloat(double v) { return (float)fmax(-1e6, fmin(1e6, v)); }

// Guards the casts in ProcessMessage: a payload is read as a struct only when it is present and
// has exactly that struct's size.
bool Fits(const dravex_msghdr_t* hdr, const void* data, size_t size) {
  return data && hdr->size == size;
}

}  // namespace

// Each device is looked up on its own, and one that the section does not provide leaves its helper
// null, which the other methods test before use. A failed AddInterface sets the error and returns
// at once, so the devices after it are not set up. The helpers are handed the raw port pointer,
// which is why the port object is made first.
EpuckDriver::EpuckDriver(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN) {
  std::string port = cf->ReadString(section, "port", "/dev/rfcomm0");
  serialPort.reset(new SerialPort(port));

  if (cf->ReadDeviceAddr(&position2dAddr, section, "provides", DRAVEX_POSITION2D_CODE, -1,
                         NULL) == 0) {
    if (AddInterface(position2dAddr) != 0) {
      SetError(-1);
      return;
    }
    epuckPosition2d.reset(new EpuckPosition2d(serialPort.get()));
  }

  if (cf->ReadDeviceAddr(&irAddr, section, "provides", DRAVEX_IR_CODE, -1, NULL) == 0) {
    if (AddInterface(irAddr) != 0) {
      SetError(-1);
      return;
    }
    epuckIR.reset(new EpuckIR(serialPort.get()));
  }

  if (cf->ReadDeviceAddr(&cameraAddr, section, "provides", DRAVEX_CAMERA_CODE, -1, NULL) == 0) {
    if (AddInterface(cameraAddr) != 0) {
      SetError(-1);
      return;
    }
    int x1 = cf->ReadInt(section, "sensor_x1", 240);
    int y1 = cf->ReadInt(section, "sensor_y1", 160);
    int width = cf->ReadInt(section, "sensor_width", 160);
    int height = cf->ReadInt(section, "sensor_height", 160);
    int zoom_width = cf->ReadInt(section, "zoom_fact_width", 4);
    int zoom_height = cf->ReadInt(section, "zoom_fact_height", 4);
    std::string mode_name = cf->ReadString(section, "color_mode", "GREY_SCALE_MODE");
    // An unknown mode name only warns, and this initial value then stands.
    EpuckCamera::ColorModes mode = EpuckCamera::GREY_SCALE_MODE;
    if (mode_name == "RGB_565_MODE") {
      mode = EpuckCamera::RGB_565_MODE;
    } else if (mode_name == "YUV_MODE") {
      mode = EpuckCamera::YUV_MODE;
    } else if (mode_name != "GREY_SCALE_MODE") {
      DRAVEX_WARN("warning : Invalid camera color mode, using default grey scale mode.\n");
    }
    // The image size is the window divided by the factors.
    if (zoom_width < 1 || zoom_height < 1) {
      DRAVEX_ERROR("error   : e-puck camera zoom factors must be above 0\n");
      SetError(-1);
      return;
    }
    epuckCamera.reset(new EpuckCamera(serialPort.get(), (unsigned)x1, (unsigned)y1,
                                      (unsigned)width, (unsigned)height, (unsigned)zoom_width,
                                      (unsigned)zoom_height, mode));
  }

  for (int i = 0; i < LED_DEVICES; ++i) {
    if (cf->ReadDeviceAddr(&ledAddr[i], section, "provides", DRAVEX_BLINKENLIGHT_CODE, -1,
                           kLedLabels[i]) != 0)
      continue;
    if (AddInterface(ledAddr[i]) != 0) {
      SetError(-1);
      return;
    }
    ledProvided[i] = true;
    // One EpuckLEDs serves all the LED devices, because the robot takes the state of all LEDs in
    // one request; separate objects would overwrite each other's LEDs.
    if (!epuckLEDs) epuckLEDs.reset(new EpuckLEDs(serialPort.get()));
  }
}

EpuckDriver::~EpuckDriver() {
  // The port first, then the helpers that kept a pointer to it.
  serialPort.reset();
  epuckLEDs.reset();
  epuckCamera.reset();
  epuckIR.reset();
  epuckPosition2d.reset();
}

Driver* EpuckDriver::EpuckDriver_Init(ConfigFile* cf, int section) {
  return new EpuckDriver(cf, section);
}

void epuck_Register(DriverTable* table) {
  table->AddDriver("epuck", EpuckDriver::EpuckDriver_Init);
}

// Detects a lost answer by comparing the port's failure count before and after the call, since the
// helpers return no error themselves. The callback runs with io_mutex_ held, and the mutex is not
// recursive, so it must not call Exchange or lock again. silent_ limits the warning to the first
// failure in a row; one good exchange arms it again.
bool EpuckDriver::Exchange(const std::function<void()>& exchange) {
  std::lock_guard<std::mutex> lock(io_mutex_);
  unsigned long failures = serialPort->receiveFailures();
  exchange();
  if (serialPort->receiveFailures() != failures) {
    if (!silent_) DRAVEX_WARN("warning : e-puck not answering\n");
    silent_ = true;
    return false;
  }
  silent_ = false;
  return true;
}

int EpuckDriver::Subscribe(dravex_devaddr_t addr) {
  if (addr.interf == DRAVEX_POSITION2D_CODE && epuckPosition2d) {
    // A plain lock rather than Exchange, as ResetOdometry sends nothing: Exchange would see no new
    // failure and clear silent_ as if the robot had answered. The inner scope releases the mutex
    // before the base class call.
    std::lock_guard<std::mutex> lock(io_mutex_);
    epuckPosition2d->ResetOdometry();
  }
  return Driver::Subscribe(addr);
}

int EpuckDriver::Unsubscribe(dravex_devaddr_t addr) {
  if (addr.interf == DRAVEX_POSITION2D_CODE && epuckPosition2d) {
    // The motors are stopped before the base class call, while the port is still in use by the
    // running driver. The result is ignored, so a silent robot does not keep a client from
    // unsubscribing.
    Exchange([&] { epuckPosition2d->StopMotors(); });
  } else if (addr.interf == DRAVEX_BLINKENLIGHT_CODE && epuckLEDs) {
    std::lock_guard<std::mutex> lock(io_mutex_);
    // Clears the remembered state of all LEDs, not just the one at addr. Nothing is sent here; the
    // robot sees the cleared state with the next LED command, which carries every LED.
    epuckLEDs->ClearInternal();
  }
  return Driver::Unsubscribe(addr);
}

// Holds io_mutex_ from opening the port to the end of the camera setup, so a subscriber's exchange
// cannot cut into the handshake. For the same reason Exchange cannot be used in here. A return of
// -1 reports that the setup failed.
int EpuckDriver::MainSetup() {
  std::lock_guard<std::mutex> lock(io_mutex_);
  if (serialPort->initialize() == -1) {
    DRAVEX_ERROR("error   : %s\n", serialPort->getError().c_str());
    return -1;
  }
  silent_ = false;

  // The version check comes before the camera setup, so no camera request goes to a program whose
  // protocol may differ.
  serialPort->sendInt(1);
  if (serialPort->recvUnsigned() != EXPECTED_EPUCK_SIDE_VERSION) {
    DRAVEX_ERROR("error   : The e-puck side program version isn't the expected\n");
    return -1;
  }

  if (epuckCamera) {
    // The camera reports an unsuitable sensor or window by exceptions derived from std::exception;
    // they are turned into a message and -1 here instead of leaving the method.
    try {
      epuckCamera->Initialize();
      std::string version = epuckCamera->GetCameraVersion();
      DRAVEX_MSG(1, "E-puck camera initialized. Camera Version: %s\n", version.c_str());
    } catch (std::exception& e) {
      DRAVEX_ERROR("error   : %s\n", e.what());
      return -1;
    }
  }
  return 0;
}

// Assigning empty vectors gives the memory back, where clear() would keep the capacity. The
// records are reset along with them because irData and cameraData hold pointers into these
// vectors.
void EpuckDriver::MainQuit() {
  // The buffers live as long as the worker.
  irVoltages = std::vector<float>();
  irRanges = std::vector<float>();
  image = std::vector<uint8_t>();
  irData = dravex_ir_data_t{};
  cameraData = dravex_camera_data_t{};
}

// Prepares the records once, then loops: handle queued messages, then one exchange per polled
// device. The records point into irVoltages, irRanges and image, so those vectors must not be
// resized while the loop runs. The mutex is free between exchanges, which lets subscriber threads
// in.
void EpuckDriver::Main() {
  if (epuckIR) {
    irVoltages.assign(EpuckIR::SENSORS, 0);
    irRanges.assign(EpuckIR::SENSORS, 0);
    irData.voltages_count = EpuckIR::SENSORS;
    irData.voltages = irVoltages.data();
    irData.ranges_count = EpuckIR::SENSORS;
    irData.ranges = irRanges.data();
  }
  if (epuckCamera) {
    unsigned width, height;
    EpuckCamera::ColorModes mode;
    epuckCamera->GetCameraData(width, height, mode);
    cameraData.width = width;
    cameraData.height = height;
    switch (mode) {
      case EpuckCamera::RGB_565_MODE:
        cameraData.bpp = 16;
        cameraData.format = DRAVEX_CAMERA_FORMAT_RGB565;
        break;
      case EpuckCamera::YUV_MODE:
        cameraData.bpp = 16;
        cameraData.format = DRAVEX_CAMERA_FORMAT_YUV16;
        break;
      default:
        cameraData.bpp = 8;
        cameraData.format = DRAVEX_CAMERA_FORMAT_MONO8;
        break;
    }
    cameraData.fdiv = 1;
    cameraData.compression = DRAVEX_CAMERA_COMPRESS_RAW;
    // Bytes in one image: 40 by 40 pixels take 1600 at 8 bits and 3200 at 16. GetImage writes
    // ImageSize() bytes into this buffer, so the two sizes have to agree.
    cameraData.image_count = width * height * cameraData.bpp / 8;
    image.assign(cameraData.image_count, 0);
    cameraData.image = image.data();
  }

  for (;;) {
    TestCancel();
    if (!incoming_queue->Empty()) ProcessMessages();

    bool polled = false, answered = false;
    if (epuckPosition2d) {
      polled = true;
      EpuckInterface::Triple pose, velocity;
      // Nothing is published when an answer is missing, so clients do not get a pose built from a
      // failed read. Publishing happens after Exchange has released the mutex.
      if (Exchange([&] { epuckPosition2d->UpdateOdometry(&pose, &velocity); })) {
        answered = true;
        posData.position.x = pose.x;
        posData.position.y = pose.y;
        posData.position.yaw = pose.theta;
        posData.velocity.x = velocity.x;
        posData.velocity.y = velocity.y;
        posData.velocity.yaw = velocity.theta;
        posData.stall = 0;
        Publish(position2dAddr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, &posData,
                sizeof posData);
      }
    }
    if (epuckIR) {
      polled = true;
      EpuckIR::IRData reading;
      if (Exchange([&] { reading = epuckIR->GetIRData(); })) {
        answered = true;
        // Copied element by element into the existing buffers, as irData points at their storage.
        // The readings land in a local first, so a failed exchange leaves the old values alone.
        for (unsigned i = 0; i < irVoltages.size() && i < reading.voltages.size(); ++i) {
          irVoltages[i] = reading.voltages[i];
          irRanges[i] = reading.ranges[i];
        }
        Publish(irAddr, DRAVEX_MSGTYPE_DATA, DRAVEX_IR_DATA_RANGES, &irData, sizeof irData);
      }
    }
    if (epuckCamera) {
      polled = true;
      // The image is read straight into the published buffer, so after a failed exchange it may
      // hold a partial image; that round is not published.
      if (Exchange([&] { epuckCamera->GetImage(image.data()); })) {
        answered = true;
        Publish(cameraAddr, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, &cameraData,
                sizeof cameraData);
      }
    }
    if (!polled) {
      // Only LEDs: nothing to poll, so wait for their commands.
      Wait(1.0);
    } else if (!answered) {
      // A lost line fails at once: do not spin on it.
      PauseProcessing(this, 0.2);
    }
  }
}

// True if addr names a device this driver provides. The helper pointers and ledProvided are tested
// first, because the address of a device not provided is just zeros and could match by accident.
bool EpuckDriver::IsOurs(const dravex_devaddr_t& addr) const {
  auto same = [&](const dravex_devaddr_t& a) {
    return a.host == addr.host && a.robot == addr.robot && a.interf == addr.interf &&
           a.index == addr.index;
  };
  if (epuckPosition2d && same(position2dAddr)) return true;
  if (epuckIR && same(irAddr)) return true;
  if (epuckCamera && same(cameraAddr)) return true;
  for (int i = 0; i < LED_DEVICES; ++i)
    if (ledProvided[i] && same(ledAddr[i])) return true;
  return false;
}

// Tries the position requests, then the infrared poses, then the LEDs. A branch that takes the
// message returns 0; a message whose payload does not fit falls through to the later checks, and
// what nobody takes ends in the error and -1.
int EpuckDriver::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (epuckPosition2d) {
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL, position2dAddr) &&
        Fits(hdr, data, sizeof(dravex_position2d_cmd_vel_t))) {
      auto* cmd = static_cast<dravex_position2d_cmd_vel_t*>(data);
      // Must come before ToFloat, whose fmin and fmax drop a NaN and return the limit: it would
      // become 1e6 and drive the wheels at full speed.
      if (!isfinite(cmd->velocity.x) || !isfinite(cmd->velocity.yaw)) {
        DRAVEX_WARN("warning : Ignored a velocity command that is not a number\n");
        return 0;
      }
      Exchange([&] {
        epuckPosition2d->SetVel(ToFloat(cmd->velocity.x), ToFloat(cmd->velocity.yaw));
      });
      // Only the sideways part is dropped; the forward speed and turn rate have already been sent.
      if (cmd->velocity.y != 0)
        DRAVEX_WARN("warning : Ignored invalid sideways volocity command\n");
      return 0;
    }
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_CAR, position2dAddr) &&
        Fits(hdr, data, sizeof(dravex_position2d_cmd_car_t))) {
      auto* cmd = static_cast<dravex_position2d_cmd_car_t*>(data);
      if (!isfinite(cmd->velocity) || !isfinite(cmd->angle)) {
        DRAVEX_WARN("warning : Ignored a velocity command that is not a number\n");
        return 0;
      }
      Exchange([&] { epuckPosition2d->SetVel(ToFloat(cmd->velocity), ToFloat(cmd->angle)); });
      return 0;
    }
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_GET_GEOM,
                              position2dAddr)) {
      dravex_position2d_geom_t geom{};
      // Needs neither lock nor exchange, since the geometry is fixed when the helper is made.
      EpuckPosition2d::Geometry g = epuckPosition2d->GetGeometry();
      geom.size.width = g.width;
      geom.size.length = g.height;
      Publish(position2dAddr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK,
              DRAVEX_POSITION2D_REQ_GET_GEOM, &geom, sizeof geom);
      return 0;
    }
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_SET_ODOM,
                              position2dAddr) &&
        Fits(hdr, data, sizeof(dravex_position2d_set_odom_req_t))) {
      auto* req = static_cast<dravex_position2d_set_odom_req_t*>(data);
      EpuckInterface::Triple pose{ToFloat(req->pose.x), ToFloat(req->pose.y),
                                  ToFloat(req->pose.yaw)};
      // SetOdometry takes the pose whatever the port returns for the counts, so the
      // acknowledgement does not depend on the result of Exchange.
      Exchange([&] { epuckPosition2d->SetOdometry(pose); });
      Publish(position2dAddr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK,
              DRAVEX_POSITION2D_REQ_SET_ODOM);
      return 0;
    }
    if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_RESET_ODOM,
                              position2dAddr)) {
      {
        // Memory only, so a plain lock is enough; the braces release it before the reply is
        // published.
        std::lock_guard<std::mutex> lock(io_mutex_);
        epuckPosition2d->ResetOdometry();
      }
      Publish(position2dAddr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK,
              DRAVEX_POSITION2D_REQ_RESET_ODOM);
      return 0;
    }
  }
  if (epuckIR && Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_IR_REQ_POSE, irAddr)) {
    std::vector<EpuckInterface::Triple> poses = epuckIR->GetGeometry();
    std::vector<dravex_pose3d_t> out(poses.size());
    for (size_t i = 0; i < poses.size(); ++i) {
      out[i] = dravex_pose3d_t{};
      out[i].x = poses[i].x;
      out[i].y = poses[i].y;
      out[i].yaw = poses[i].theta;
    }
    // reply.poses points into out, which therefore has to stay alive until Publish has returned.
    dravex_ir_pose_t reply{};
    reply.poses_count = (uint32_t)out.size();
    reply.poses = out.data();
    Publish(irAddr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_IR_REQ_POSE, &reply,
            sizeof reply);
    return 0;
  }
  if (hdr->type == DRAVEX_MSGTYPE_CMD && hdr->subtype == DRAVEX_BLINKENLIGHT_CMD_POWER &&
      IsOurs(hdr->addr)) {
    bool led = false;
    // Tells a command for one of the LEDs from one for another device of this driver, which IsOurs
    // lets through as well.
    for (int i = 0; i < LED_DEVICES; ++i)
      if (ledProvided[i] && Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD,
                                                  DRAVEX_BLINKENLIGHT_CMD_POWER, ledAddr[i]))
        led = true;
    if (!led) return 0;  // a position command, say: accepted, nothing to do
    if (Fits(hdr, data, sizeof(dravex_blinkenlight_cmd_power_t))) {
      bool on = static_cast<dravex_blinkenlight_cmd_power_t*>(data)->enable != 0;
      // The index found here selects the setter: 3 switches ring LED 3, 8 the front LED and 9 the
      // body LED.
      for (int i = 0; i < LED_DEVICES; ++i) {
        if (!ledProvided[i] || !Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD,
                                                      DRAVEX_BLINKENLIGHT_CMD_POWER, ledAddr[i]))
          continue;
        Exchange([&] {
          if (i == kFrontLed)
            epuckLEDs->SetFrontLED(on);
          else if (i == kBodyLed)
            epuckLEDs->SetBodyLED(on);
          else
            epuckLEDs->SetRingLED((unsigned)i, on);
        });
      }
      return 0;
    }
  }
  DRAVEX_ERROR("error   : Epuck:: Unhandled message\n");
  return -1;
}
