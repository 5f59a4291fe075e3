// The input devices of the localization driver AdaptiveMCL. Each sensor
// wraps one device: it reads its configuration keys, subscribes the driver
// to its device, turns each data message of it into a record that it hands
// to the driver (AdaptiveMCL::Push), and later, when the driver processes
// that record, moves or weighs the driver's particles with its model.
#ifndef DRAVEX_AMCL_SENSOR_H
#define DRAVEX_AMCL_SENSOR_H

#include "dravex/dravex.h"
#include "dravex/message.h"
#include "pf/pf.h"

class AdaptiveMCL;
class AMCLSensorData;
class ConfigFile;

class AMCLSensor {
 public:
  explicit AMCLSensor(AdaptiveMCL& driver) : driver(driver) {}
  virtual ~AMCLSensor() {}
  AMCLSensor(const AMCLSensor&) = delete;
  AMCLSensor& operator=(const AMCLSensor&) = delete;

  // Reads the sensor's keys from the driver's section.
  virtual int Load(ConfigFile* cf, int section);
  virtual int Unload();
  // Subscribes the driver to the sensor's device; 0 or -1.
  virtual int Setup();
  virtual int Shutdown();
  // 0: the message was this sensor's and was taken; -1: it was not.
  virtual int ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) = 0;
  // The action (motion) model; whether it was applied.
  virtual bool UpdateAction(_pf_t* pf, AMCLSensorData* data);
  virtual bool InitSensor(_pf_t* pf, AMCLSensorData* data);
  // The sensor (measurement) model; whether it was applied.
  virtual bool UpdateSensor(_pf_t* pf, AMCLSensorData* data);

 protected:
  // The owning driver: its incoming_queue and Push only.
  AdaptiveMCL& driver;
};

// One message of a sensor's device, made by its ProcessMessage and owned by
// the driver once pushed.
class AMCLSensorData {
 public:
  AMCLSensorData() : sensor(nullptr), time(0) {}
  virtual ~AMCLSensorData() {}

  // The sensor that made the record and will process it.
  AMCLSensor* sensor;
  // The time stamp of the message it was made from (s).
  double time;
};

#endif
