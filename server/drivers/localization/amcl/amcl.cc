// The localization driver: its sensors, their records and the sample set
// (see amcl.h).
#include "amcl.h"

#include <string.h>

#include "amcl_laser.h"
#include "amcl_odom.h"
#include "dravex/configfile.h"
#include "dravex/error.h"

namespace {

// Shuts down the sensors that were set up, unless the set-up completed; also
// when the worker is stopped inside a sensor's set-up (the sensor then in
// progress is shut down too: its Shutdown releases what it got so far).
class SetupGuard {
 public:
  explicit SetupGuard(const std::vector<std::unique_ptr<AMCLSensor>>& sensors)
      : sensors_(sensors) {}
  // Counts down, so the sensor set up last is shut down first: with reached at 2, index 1 goes
  // before index 0.
  ~SetupGuard() {
    while (reached > 0) sensors_[--reached]->Shutdown();
  }
  SetupGuard(const SetupGuard&) = delete;
  SetupGuard& operator=(const SetupGuard&) = delete;

  // The sensors [0, reached) are shut down.
  size_t reached = 0;

 private:
  const std::vector<std::unique_ptr<AMCLSensor>>& sensors_;
};

}  // namespace

// Errors are reported through SetError and leave the object usable for destruction: sensors_ is
// then empty, or holds both sensors, which the destructor unloads.
AdaptiveMCL::AdaptiveMCL(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LOCALIZE_CODE),
      samples_(kInitialSamples),
      have_odom_(false),
      odom_pose_(pf_vector_zero()) {
  memset(&pf_, 0, sizeof pf_);
  for (pf_sample_t& s : samples_) {
    s.pose = pf_vector_zero();
    // Equal weights that add up to 1, 0.01 for each of the 100 samples.
    s.weight = 1.0 / kInitialSamples;
  }
  if (GetError() != 0) return;
  dravex_devaddr_t position_addr, laser_addr;
  if (cf->ReadDeviceAddr(&position_addr, section, "requires", DRAVEX_POSITION2D_CODE, -1,
                         nullptr) != 0) {
    DRAVEX_ERROR("error   : must require a position2d device\n");
    SetError(-1, "no required position2d device");
    return;
  }
  if (cf->ReadDeviceAddr(&laser_addr, section, "requires", DRAVEX_LASER_CODE, -1, nullptr) !=
      0) {
    DRAVEX_ERROR("error   : must require a laser device\n");
    SetError(-1, "no required laser device");
    return;
  }
  // This order is also the order of set-up and of offering messages; shutting down runs the other
  // way.
  sensors_.emplace_back(new AMCLOdom(*this, position_addr));
  sensors_.emplace_back(new AMCLLaser(*this, laser_addr));
  for (auto& sensor : sensors_) {
    if (sensor->Load(cf, section) != 0) {
      SetError(-1, "a sensor's keys were refused");
      return;
    }
  }
}

AdaptiveMCL::~AdaptiveMCL() {
  for (auto& sensor : sensors_) sensor->Unload();
}

int AdaptiveMCL::MainSetup() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    pending_.clear();
    // Makes the first odometry after a new subscription a fresh reference, so movement while
    // nobody was subscribed does not shift the samples. The samples themselves are kept.
    have_odom_ = false;
  }
  SetupGuard guard(sensors_);
  for (size_t i = 0; i < sensors_.size(); i++) {
    // Raised before Setup runs, so that a worker stopped inside it has this sensor shut down as
    // well.
    guard.reached = i + 1;
    if (sensors_[i]->Setup() != 0) {
      // A sensor whose set-up failed has released what it got.
      guard.reached = i;
      return -1;
    }
  }
  // Disarms the guard; from here MainQuit does the shutting down.
  guard.reached = 0;
  return 0;
}

void AdaptiveMCL::MainQuit() {
  for (size_t i = sensors_.size(); i > 0; i--) sensors_[i - 1]->Shutdown();
  std::lock_guard<std::mutex> g(mutex_);
  pending_.clear();
}

// Messages come before records, so what the sensors push while handling messages is processed in
// the same round.
void AdaptiveMCL::Main() {
  for (;;) {
    Wait();
    ProcessMessages();
    ProcessRecords();
  }
}

// The first sensor to return 0 takes the message. When none does, -1 marks it as not handled.
int AdaptiveMCL::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  for (auto& sensor : sensors_)
    if (sensor->ProcessMessage(reply_queue, hdr, data) == 0) return 0;
  return -1;
}

// Takes ownership of data.
void AdaptiveMCL::Push(AMCLSensorData* data) {
  std::lock_guard<std::mutex> g(mutex_);
  pending_.emplace_back(data);
}

size_t AdaptiveMCL::PendingRecords() {
  std::lock_guard<std::mutex> g(mutex_);
  return pending_.size();
}

std::unique_ptr<AMCLSensorData> AdaptiveMCL::TakeRecord() {
  std::lock_guard<std::mutex> g(mutex_);
  if (pending_.empty()) return nullptr;
  std::unique_ptr<AMCLSensorData> record = std::move(pending_.front());
  pending_.pop_front();
  return record;
}

std::vector<pf_sample_t> AdaptiveMCL::Samples() {
  std::lock_guard<std::mutex> g(mutex_);
  return samples_;
}

void AdaptiveMCL::SetSamples(std::vector<pf_sample_t> samples) {
  std::lock_guard<std::mutex> g(mutex_);
  samples_ = std::move(samples);
}

// Holds the lock for the whole batch, so Samples never copies a half-updated set. Nothing called
// from Update may use Push, Samples or SetSamples: the mutex is not recursive and the worker would
// block itself.
void AdaptiveMCL::ProcessRecords() {
  std::lock_guard<std::mutex> g(mutex_);
  while (!pending_.empty()) {
    std::unique_ptr<AMCLSensorData> record = std::move(pending_.front());
    pending_.pop_front();
    Update(record.get());
  }
}

void AdaptiveMCL::Update(AMCLSensorData* data) {
  // Set anew for each record, because SetSamples replaces the vector and with it the storage and
  // the count.
  pf_.set.sample_count = (int)samples_.size();
  pf_.set.samples = samples_.data();
  AMCLOdomData* odom = dynamic_cast<AMCLOdomData*>(data);
  if (!odom) {
    data->sensor->UpdateSensor(&pf_, data);
    return;
  }
  if (!have_odom_) {
    odom_pose_ = odom->pose;
    have_odom_ = true;
    return;
  }
  // Must be computed before the reference is overwritten below. With heading 0 and x going from
  // 1.0 to 1.5, the displacement is 0.5 along x.
  odom->delta = pf_vector_coord_sub(odom->pose, odom_pose_);
  odom_pose_ = odom->pose;
  data->sensor->UpdateAction(&pf_, data);
}

Driver* AdaptiveMCL_Init(ConfigFile* cf, int section) { return new AdaptiveMCL(cf, section); }
