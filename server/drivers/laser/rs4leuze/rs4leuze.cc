/*
 * Turns configuration settings into a fixed scan layout and serves the scanner's telegrams as
 * laser scans. The constructor checks the baud rate and scan points against short lists and fills
 * the geometry and configuration that ProcessMessage later hands out unchanged. Main then loops:
 * it handles pending messages, opens the line, lets Claser read one telegram, and has PublishScan
 * copy the readings into ranges_ before closing the line. Claser and ranges_ are both sized from
 * count_, so the three must stay in step.
 */
#include "rs4leuze.h"

#include <string.h>

#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "pause.h"

namespace {

// A cycle that could not wait on the line (it would not open, or it is
// gone) still lasts this long, as one on a silent line does.
const double kCyclePace = 1.0;

// Steps across the field of view and the angle of one step. Steps times resolution gives the same
// span in each row: 132 * 0.025132741 is about 3.3175 rad, or 190.08 degrees.
struct ScanPoints {
  int scan_points;
  double resolution;  // rad
};
// The first row is also the fallback for a value not listed here.
const ScanPoints kScanPoints[] = {
    {132, 0.025132741},
    {176, 0.018849555},
    {264, 0.012566371},
    {528, 0.0062831854},
};

}  // namespace

RS4LeuzeLaserDriver::RS4LeuzeLaserDriver(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LASER_CODE),
      laser_(nullptr),
      ranges_(nullptr) {
  memset(&data_, 0, sizeof data_);
  memset(&config_, 0, sizeof config_);
  memset(&geom_, 0, sizeof geom_);

  geom_.pose.x = cf->ReadTupleLength(section, "pose", 0, 0);
  geom_.pose.y = cf->ReadTupleLength(section, "pose", 1, 0);
  geom_.pose.yaw = cf->ReadTupleAngle(section, "pose", 2, 0);
  geom_.size.width = 0.05;
  geom_.size.length = 0.05;
  // The defaults are -5.04 and 185.04 degrees in radians, which matches the span of the table
  // rows. Setting other angles does not change the resolution.
  config_.min_angle = (float)cf->ReadAngle(section, "min_angle", -0.0879645943005142);
  config_.max_angle = (float)cf->ReadAngle(section, "max_angle", 3.2295572478903076);

  int baud = cf->ReadInt(section, "baud", 57600);
  switch (baud) {
    case 4800: case 9600: case 19200: case 38400: case 57600: case 115200:
      break;
    default:
      DRAVEX_WARN("warning : ignoring invalid baud rate %d\n", baud);
      baud = 57600;
  }
  // A termios speed code, not the number of bauds; the switch above lets just the listed rates get
  // this far.
  speed_ = (int)SerialLine::SpeedCode(baud);
  port_ = cf->ReadString(section, "port", "/dev/ttyS1");

  int points = cf->ReadInt(section, "scan_points", 132);
  const ScanPoints* sp = nullptr;
  for (const ScanPoints& p : kScanPoints)
    if (p.scan_points == points) sp = &p;
  if (!sp) {
    DRAVEX_WARN("warning : ignoring invalid scan points %d\n", points);
    sp = &kScanPoints[0];
  }
  // Readings sit at both ends of the steps, so 132 steps give 133 readings. The largest row gives
  // 529, exactly RS4_MAX_READINGS; a larger one would be clamped inside Claser while PublishScan
  // still read count_ values.
  count_ = sp->scan_points + 1;
  config_.resolution = (float)sp->resolution;
  config_.max_range = 50.0f;
  config_.range_res = 0.01f;
  invert_ = cf->ReadInt(section, "invert_data", 1) != 0;

  DRAVEX_MSG(1, "%s\n", "myLaser RS4 Leuze:");
  DRAVEX_MSG(1, "baud rate: %d\n", baud);
  DRAVEX_MSG(1, "port: %s\n", port_.c_str());
  DRAVEX_MSG(1, "scan points: %d\n", count_);

  laser_ = new Claser(count_);
  ranges_ = new float[count_]();
}

RS4LeuzeLaserDriver::~RS4LeuzeLaserDriver() {
  // The worker is gone before the members: it uses both.
  Terminate();
  if (laser_) laser_->closeSerial();
  delete laser_;
  delete[] ranges_;
}

int RS4LeuzeLaserDriver::MainSetup() {
  DRAVEX_MSG(1, "%s\n", "S4LeuzeLaserDriver::Setup");
  return 0;
}

// Covers a worker that stops in the middle of a cycle, before Main reaches its own close.
void RS4LeuzeLaserDriver::MainQuit() { laser_->closeSerial(); }

void RS4LeuzeLaserDriver::PublishScan() {
  data_.min_angle = config_.min_angle;
  data_.max_angle = config_.max_angle;
  data_.resolution = config_.resolution;
  data_.max_range = config_.max_range;
  data_.ranges_count = (uint32_t)count_;
  data_.ranges = ranges_;
  DRAVEX_MSG(1, "%s\n", "Data: ");
  const double* readings = laser_->scanData();
  for (int i = 0; i < count_; ++i) {
    // Inverted, reading 0 of 133 goes to index 132 and reading 132 to index 0.
    ranges_[invert_ ? count_ - 1 - i : i] = (float)readings[i];
    DRAVEX_MSG(1, "%.4f \n", readings[i]);
  }
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &data_, sizeof data_);
  data_.ranges = nullptr;
}

void RS4LeuzeLaserDriver::Main() {
  DRAVEX_MSG(1, "%s\n", "RS4LeuzeLaserDriver::Main");
  DRAVEX_MSG(1, "%s\n", "Laser Ok");
  for (;;) {
    TestCancel();
    ProcessMessages();

    // Taken before the open, so that the pause below just fills up the second: a failed cycle that
    // took 0.1 s pauses for 0.9 s.
    double start = dravex_monotonic_seconds();
    bool ok = true;
    laser_->openSerial(&ok, speed_, port_.c_str());
    // Only a whole telegram is published: without one there is nothing
    // new to tell.
    if (ok && laser_->runLaser() == 0) PublishScan();
    // A merely silent line does not count as lost, because runLaser has already spent its second
    // waiting.
    bool lost = !ok || laser_->lineLost();
    laser_->closeSerial();
    if (lost) PauseProcessing(this, kCyclePace - (dravex_monotonic_seconds() - start));
  }
}

// Returns 0 once a request is answered and -1 for anything else. The replies repeat the subtype of
// the request.
int RS4LeuzeLaserDriver::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr,
                                        void* data) {
  (void)data;
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM, provided_addr)) {
    Publish(provided_addr, resp_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &geom_,
            sizeof geom_);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_CONFIG, provided_addr)) {
    Publish(provided_addr, resp_queue, DRAVEX_MSGTYPE_RESP_ACK, hdr->subtype, &config_,
            sizeof config_);
    return 0;
  }
  return -1;
}

Driver* RS4LeuzeLaserDriver_Init(ConfigFile* cf, int section) {
  return new RS4LeuzeLaserDriver(cf, section);
}

// The name is what a configuration file gives as the driver's name.
void rs4leuze_Register(DriverTable* table) {
  table->AddDriver("rs4leuze", RS4LeuzeLaserDriver_Init);
}
