// The simulation a pose source asks: answers get-pose for its "model" with
// its "pose" [x, y, yaw] (any other name is refused), acknowledges set-pose
// and prints "set <name> <x> <y> <yaw>".
#include <string.h>

#include <string>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "dravex/requestrelay.h"
#include "testpeer.h"

namespace {

class SimulationRole : public TestPeerRole {
 public:
  SimulationRole(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf, int section)
      : TestPeerRole(peer, addr), model_(cf->ReadString(section, "model", "")) {
    double pose[3] = {0, 0, 0};
    TestPeerTuple(cf, section, "pose", pose, 3);
    pose_ = {pose[0], pose[1], pose[2]};
  }

  int Handle(QueuePointer& reply, dravex_msghdr_t* hdr, void* data) override {
    auto* req = RecordOf<dravex_simulation_pose2d_req_t>(hdr, data);
    bool get = Is(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_SIMULATION_REQ_GET_POSE2D);
    bool set = Is(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_SIMULATION_REQ_SET_POSE2D);
    if (!get && !set) return -1;
    std::string name;
    if (req && req->name) name.assign(req->name, strnlen(req->name, req->name_count));
    if (set) {
      if (!req) return -1;
      TestPeerPrint("set %s %g %g %g", name.c_str(), req->pose.x, req->pose.y, req->pose.yaw);
      Ack(reply, hdr);
      return 0;
    }
    if (!req || name != model_) {
      Nack(reply, hdr);
      return 0;
    }
    dravex_simulation_pose2d_req_t answer = *req;
    answer.pose = pose_;
    Ack(reply, hdr, &answer);
    return 0;
  }

 private:
  std::string model_;
  dravex_pose2d_t pose_;
};

}  // namespace

TestPeerRole* TestPeerSimulation(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf,
                                 int section) {
  return new SimulationRole(peer, addr, cf, section);
}
