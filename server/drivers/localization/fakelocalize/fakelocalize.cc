// The fake localizer: the pose cycle, its pause, and the localize requests
// answered from the simulation.
#include "fakelocalize.h"

#include <string.h>

#include <vector>

#include "dravex/configfile.h"
#include "dravex/devicetable.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "dravex/requestrelay.h"
#include "helpers.h"
#include "pause.h"

// Runs a worker cycle that asks the simulation for the pose of one named model, publishes it on
// whichever of the two devices is provided, serves the queue and then pauses. Cycle and client
// requests alike reach the simulation through AskSimulation, which hands its caller a reply to
// delete. A cycle without a pose sets failed: asking and publishing stop and localize requests are
// refused, until MainSetup clears the flag. The constructor stops at the first bad setting, and
// needs a simulation, a model and at least one provided device.
FakeLocalize::FakeLocalize(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      simulation_dev(NULL),
      sleep_nsec("sleep_nsec", SLEEPTIME_NS, false),
      failed(false) {
  memset(&simulation_addr, 0, sizeof simulation_addr);
  memset(&localize_addr, 0, sizeof localize_addr);
  memset(&position_addr, 0, sizeof position_addr);
  if (!RegisterProperty("sleep_nsec", &sleep_nsec, cf, section)) {
    SetError(-1);
    return;
  }
  // Only the configured value is checked here. Zero passes, and a later property request may still
  // set a negative value, which Main takes as no pause.
  if (sleep_nsec.GetValue() < 0) {
    DRAVEX_ERROR("error   : invalid sleep_nsec value\n");
    SetError(-1);
    return;
  }
  if (cf->ReadDeviceAddr(&simulation_addr, section, "requires", DRAVEX_SIMULATION_CODE, -1,
                         NULL) != 0) {
    SetError(-1);
    return;
  }
  // An interface code of 0 marks a device that is not provided.
  struct {
    dravex_devaddr_t* addr;
    int code;
  } provided[] = {{&localize_addr, DRAVEX_LOCALIZE_CODE},
                  {&position_addr, DRAVEX_POSITION2D_CODE}};
  // Each device is optional, so a failed read is no error. The address is zeroed again because
  // later code tests interf alone to decide whether to publish or answer.
  for (const auto& p : provided) {
    if (cf->ReadDeviceAddr(p.addr, section, "provides", p.code, -1, NULL) != 0) {
      memset(p.addr, 0, sizeof *p.addr);
    } else if (AddInterface(*p.addr) != 0) {
      SetError(-1);
      return;
    }
  }
  if (!localize_addr.interf && !position_addr.interf) {
    SetError(-1);
    return;
  }
  const char* name = cf->ReadString(section, "model", NULL);
  if (!name) {
    DRAVEX_ERROR("error   : must specify non-NULL model name\n");
    SetError(-1);
    return;
  }
  // Held as a string of its own, since every request to the simulation needs the name long after
  // the configuration was read.
  model = name;
}

FakeLocalize::~FakeLocalize() {}

int FakeLocalize::MainSetup() {
  failed = false;
  simulation_dev = SubscribeRequired(this, simulation_addr, "simulation");
  return simulation_dev ? 0 : -1;
}

// The pointer may be NULL when set-up failed. Clearing it afterwards makes AskSimulation return
// NULL instead of using a device no longer subscribed to.
void FakeLocalize::MainQuit() {
  if (simulation_dev) simulation_dev->Unsubscribe(incoming_queue);
  simulation_dev = NULL;
}

Message* FakeLocalize::AskSimulation(uint8_t subtype, const dravex_pose2d_t& pose) {
  if (!simulation_dev) return NULL;
  std::vector<char> name(model.begin(), model.end());
  name.push_back('\0');
  dravex_simulation_pose2d_req_t req;
  memset(&req, 0, sizeof req);
  // The count includes the terminating zero: "robot1" is sent as 7 characters. The vector owns the
  // bytes req.name points to, so it has to live until Request returns.
  req.name_count = (uint32_t)name.size();
  req.name = name.data();
  req.pose = pose;
  return simulation_dev->Request(incoming_queue, DRAVEX_MSGTYPE_REQ, subtype, &req, sizeof req,
                                 NULL, true);
}

int FakeLocalize::UpdateData() {
  dravex_pose2d_t zero = {0, 0, 0};
  Message* reply = AskSimulation(DRAVEX_SIMULATION_REQ_GET_POSE2D, zero);
  auto* answer = reply ? RecordOf<dravex_simulation_pose2d_req_t>(reply->GetHeader(),
                                                                  reply->GetPayload())
                       : NULL;
  // A missing reply and a reply without a usable record both count as no pose; deleting NULL is
  // harmless.
  if (!answer) {
    delete reply;
    return -1;
  }
  if (localize_addr.interf) {
    dravex_localize_hypoth_t hyp;
    memset(&hyp, 0, sizeof hyp);
    hyp.mean = answer->pose;
    hyp.alpha = 1000000.0;
    dravex_localize_data_t loc;
    memset(&loc, 0, sizeof loc);
    loc.pending_count = 0;
    // The time is that of the simulation's answer, not of this publication. The covariance stays
    // zero from the memset, so the hypothesis has no spread.
    loc.pending_time = reply->GetHeader()->timestamp;
    loc.hypoths_count = 1;
    loc.hypoths = &hyp;
    Publish(localize_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LOCALIZE_DATA_HYPOTHS, &loc);
  }
  if (position_addr.interf) {
    dravex_position2d_data_t pos;
    memset(&pos, 0, sizeof pos);
    // Only the position is known; velocity and stall stay zero from the memset.
    pos.position = answer->pose;
    Publish(position_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, &pos);
  }
  // Deleted last, because answer is read from the reply's payload for both messages.
  delete reply;
  return 0;
}

void FakeLocalize::Main() {
  for (;;) {
    if (!failed && UpdateData() < 0) {
      DRAVEX_ERROR("error   : failed to get pose from simulation device\n");
      // Nothing more to publish; the queue is still served, so requests
      // are refused rather than left unanswered.
      failed = true;
    }
    ProcessMessages();
    if (failed) {
      // Without this wait a failed worker would spin, since the pause below is skipped.
      Wait();
      continue;
    }
    // Read anew every cycle: a property request may change it. A second or
    // more pauses that long; 0 or less not at all.
    PauseProcessing(this, sleep_nsec.GetValue() / 1e9);
  }
}

int FakeLocalize::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  // Returning -1 leaves the request unhandled, which the client sees as a refusal. Testing failed
  // first also keeps the simulation from being asked again after a pose error.
  if (!localize_addr.interf || failed) return -1;
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LOCALIZE_REQ_SET_POSE,
                            localize_addr)) {
    auto* set = RecordOf<dravex_localize_set_pose_t>(hdr, data);
    if (!set) return -1;
    // Only the mean is passed on; the covariance in the client's request has no effect. The client
    // is acknowledged only after the simulation has replied.
    Message* reply = AskSimulation(DRAVEX_SIMULATION_REQ_SET_POSE2D, set->mean);
    if (!reply) return -1;
    delete reply;
    Publish(localize_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_LOCALIZE_REQ_SET_POSE);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LOCALIZE_REQ_GET_PARTICLES,
                            localize_addr)) {
    dravex_pose2d_t zero = {0, 0, 0};
    Message* reply = AskSimulation(DRAVEX_SIMULATION_REQ_GET_POSE2D, zero);
    auto* answer = reply ? RecordOf<dravex_simulation_pose2d_req_t>(reply->GetHeader(),
                                                                    reply->GetPayload())
                         : NULL;
    if (!answer) {
      delete reply;
      return -1;
    }
    dravex_localize_particle_t particle;
    memset(&particle, 0, sizeof particle);
    particle.pose = answer->pose;
    particle.alpha = 1.0;
    dravex_localize_get_particles_t out;
    memset(&out, 0, sizeof out);
    out.mean = answer->pose;
    out.variance = 0;
    out.particles_count = 1;
    out.particles = &particle;
    // The pose has been copied into particle and out by now, so the reply can go before the answer
    // is published.
    delete reply;
    Publish(localize_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK,
            DRAVEX_LOCALIZE_REQ_GET_PARTICLES, &out);
    return 0;
  }
  return -1;
}

Driver* FakeLocalize_Init(ConfigFile* cf, int section) { return new FakeLocalize(cf, section); }

void fakelocalize_Register(DriverTable* table) {
  table->AddDriver("fakelocalize", FakeLocalize_Init);
}
