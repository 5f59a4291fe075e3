// What a sensor does unless it says otherwise: nothing.
#include "amcl_sensor.h"

int AMCLSensor::Load(ConfigFile*, int) { return 0; }

int AMCLSensor::Unload() { return 0; }

int AMCLSensor::Setup() { return 0; }

int AMCLSensor::Shutdown() { return 0; }

bool AMCLSensor::UpdateAction(_pf_t*, AMCLSensorData*) { return false; }

bool AMCLSensor::InitSensor(_pf_t*, AMCLSensorData*) { return false; }

bool AMCLSensor::UpdateSensor(_pf_t*, AMCLSensorData*) { return false; }
