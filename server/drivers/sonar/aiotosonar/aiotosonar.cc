/*
 * Converts voltages from an aio device into sonar ranges and paces its worker to a sampling
 * period. The constructor reads the sensors, and MainSetup connects the driver's queue to the aio
 * device. Main then alternates between handling messages and pausing, and ProcessMessage publishes
 * one set of ranges for each usable aio record. The order of the sensor list ties everything
 * together: pose i in the geometry reply belongs to range i in the data.
 */
#include "aiotosonar.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"
#include "pause.h"

AioToSonar::AioToSonar(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_SONAR_CODE),
      aio_device(NULL),
      sampling_period(20000),
      voltage_factor(2.5918f),
      sleep_correction(0) {
  memset(&aio_addr, 0, sizeof aio_addr);
  DRAVEX_MSG(2, "Initialise the AioToSonar driver\n");
  if (GetError()) return;
  if (cf->ReadDeviceAddr(&aio_addr, section, "requires", DRAVEX_AIO_CODE, -1, NULL) != 0)
    DRAVEX_ERROR("error   : Could not read the address of the AIO device from the config file.\n");
  for (int i = 0; i < 100; i++) {
    char key[16];
    snprintf(key, sizeof key, "sonar%02i", i);
    // Keys run from sonar00 upwards, and the first one without exactly seven values ends the list,
    // so sensors after a gap in the numbering are not read.
    if (cf->GetTupleCount(section, key) != 7) break;
    SensorConfiguration s;
    s.port = cf->ReadTupleInt(section, key, 0, -1);
    // A sensor without a valid port is left out, and the following ones move up one index. Later
    // code relies on ports never being negative.
    if (s.port < 0) {
      DRAVEX_ERROR("error   : Could not read the port configuration of sensor %s.\n", key);
      continue;
    }
    s.pose.x = cf->ReadTupleLength(section, key, 1, 0);
    s.pose.y = cf->ReadTupleLength(section, key, 2, 0);
    s.pose.z = cf->ReadTupleLength(section, key, 3, 0);
    s.pose.roll = cf->ReadTupleAngle(section, key, 4, 0);
    s.pose.pitch = cf->ReadTupleAngle(section, key, 5, 0);
    s.pose.yaw = cf->ReadTupleAngle(section, key, 6, 0);
    sensors.push_back(s);
  }
  double period = cf->ReadFloat(section, "samplingperiod", 0.02);
  // Written as a negated comparison so that NaN is caught too. The upper limit keeps the
  // conversion below within an int: 2000 s are 2000000000 microseconds.
  if (!(period > 0) || period > 2000) {
    // Configuration problems never fail this driver; a loop without pause
    // would spin.
    DRAVEX_WARN("warning : Invalid samplingperiod %g; using 0.02 s\n", period);
    period = 0.02;
  }
  sampling_period = (int)(period * 1000000);
  voltage_factor = (float)cf->ReadFloat(section, "voltagetometers", 2.5918);
}

AioToSonar::~AioToSonar() {}

int AioToSonar::MainSetup() {
  DRAVEX_MSG(2, "Connect to the aio device and start the thread\n");
  aio_device = deviceTable->GetDevice(aio_addr, true);
  if (!aio_device) {
    DRAVEX_ERROR("error   : Could not find the aio device\n");
  } else if (aio_device->Subscribe(incoming_queue) != 0) {
    DRAVEX_ERROR("error   : Could not subscribe to the aio device\n");
    // Cleared so that MainQuit does not unsubscribe a device that was never subscribed. Setup
    // still succeeds, and geometry requests can be answered without the aio device.
    aio_device = NULL;
  }
  DRAVEX_MSG(2, "AioToSonar has been set up\n");
  return 0;
}

void AioToSonar::MainQuit() {
  DRAVEX_MSG(2, "Stop the thread and disconnect from the aio device.\n");
  if (aio_device && aio_device->Unsubscribe(incoming_queue) != 0)
    DRAVEX_WARN("warning : Could not unsubscribe from the AIO device device\n");
  aio_device = NULL;
  DRAVEX_MSG(2, "AioToSonar has been shut down\n");
}

AioToSonar::Pause AioToSonar::ComputeSleepDuration(double previous_start, double this_start,
                                                   double now) {
  int64_t last_cycle = (int64_t)llround((this_start - previous_start) * 1e6);
  // Smooths the error, with 0.6 for the old value and 0.4 for the new one. For a period of 20000
  // and a last cycle of 21000, a correction of 0 becomes -400, so the next pause is 19600 less the
  // time already spent in this cycle.
  sleep_correction = sleep_correction * 0.6 + (double)(sampling_period - last_cycle) * 0.4;
  DRAVEX_MSG(8, "lastCycleDuration %i\n", (int)last_cycle);
  int64_t elapsed = (int64_t)llround((now - this_start) * 1e6);
  int64_t pause = (int64_t)sleep_correction + sampling_period - elapsed;
  // Division and remainder both keep the sign, so a late cycle gives a negative sum: -1500
  // microseconds become 0 s and -1500000 ns.
  return Pause{pause / 1000000, (pause % 1000000) * 1000};
}

void AioToSonar::Main() {
  DRAVEX_MSG(2, "Starting the main loop of the AioToSonar driver\n");
  double this_start = dravex_monotonic_seconds();
  double previous_start = this_start;
  // Cancels the first update, where both start times are equal and the last cycle seems to take 0.
  // For 20000 the start value is about -13333, and 0.6 of it plus 0.4 * 20000 gives 0.
  sleep_correction = sampling_period * -0.4 / 0.6;
  for (;;) {
    TestCancel();
    ProcessMessages();
    Pause p = ComputeSleepDuration(previous_start, this_start, dravex_monotonic_seconds());
    // A cycle that ran late goes on at once.
    PauseProcessing(this, (double)p.sec + (double)p.nsec / 1e9);
    previous_start = this_start;
    this_start = dravex_monotonic_seconds();
  }
}

int AioToSonar::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_SONAR_REQ_GET_GEOM, provided_addr)) {
    DRAVEX_MSG(4, "DRAVEX_SONAR_REQ_GET_GEOM received\n");
    std::vector<dravex_pose3d_t> poses;
    for (const SensorConfiguration& s : sensors) poses.push_back(s.pose);
    dravex_sonar_geom_t g;
    memset(&g, 0, sizeof g);
    g.poses_count = (uint32_t)poses.size();
    g.poses = poses.empty() ? NULL : poses.data();
    // The record points into the local vector, which therefore has to live until this call is
    // done.
    Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &g);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_SONAR_REQ_POWER, provided_addr)) {
    DRAVEX_MSG(4, "DRAVEX_SONAR_REQ_POWER received\n");
    // Power cannot be switched here, so the request is answered with a refusal.
    Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_NACK, hdr->subtype);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_AIO_DATA_STATE) &&
      Device::MatchDeviceAddress(hdr->addr, aio_addr)) {
    DRAVEX_MSG(6, "DRAVEX_AIO_DATA_STATE\n");
    auto* aio = RecordOf<dravex_aio_data_t>(hdr, data);
    // Without its readings the message gives no ranges.
    if (!aio) return 0;
    std::vector<float> ranges;
    // A port beyond the record gives 0 instead of being skipped, which keeps ranges and poses
    // aligned. With the default factor, 2 V become 5.1836 m.
    for (const SensorConfiguration& s : sensors)
      ranges.push_back((uint32_t)s.port < aio->voltages_count
                           ? aio->voltages[s.port] * voltage_factor
                           : 0.0f);
    dravex_sonar_data_t d;
    memset(&d, 0, sizeof d);
    d.ranges_count = (uint32_t)ranges.size();
    d.ranges = ranges.empty() ? NULL : ranges.data();
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_SONAR_DATA_RANGES, &d);
    return 0;
  }
  DRAVEX_MSG(2, "Received an unknown message type\n");
  return -1;
}

Driver* AioToSonar_Init(ConfigFile* cf, int section) {
  DRAVEX_MSG(2, "Create an AioToSonar driver object\n");
  return new AioToSonar(cf, section);
}

void AioToSonar_Register(DriverTable* table) {
  DRAVEX_MSG(2, "Register the AioToSonar driver\n");
  table->AddDriver("AioToSonar", AioToSonar_Init);
}
