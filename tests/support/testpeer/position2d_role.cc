// The base a composing driver drives: publishes "pose" [x, y, yaw] each
// cycle, prints every command, acknowledges power and answers geometry with
// "size" [first, second, third extent] (no "size": geometry is refused).
#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/configfile.h"
#include "testpeer.h"

namespace {

class Position2dRole : public TestPeerRole {
 public:
  Position2dRole(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf, int section)
      : TestPeerRole(peer, addr) {
    double pose[3] = {0, 0, 0};
    TestPeerTuple(cf, section, "pose", pose, 3);
    pose_ = {pose[0], pose[1], pose[2]};
    has_size_ = TestPeerTuple(cf, section, "size", size_, 3);
  }

  void Tick() override {
    dravex_position2d_data_t d;
    memset(&d, 0, sizeof d);
    d.position = pose_;
    peer_->Publish(addr_, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, &d);
  }

  int Handle(QueuePointer& reply, dravex_msghdr_t* hdr, void* data) override {
    if (hdr->type == DRAVEX_MSGTYPE_CMD) {
      PrintCommand(hdr->subtype, data);
      return 0;
    }
    if (Is(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_MOTOR_POWER)) {
      if (data)
        TestPeerPrint("power %u", ((dravex_position2d_power_config_t*)data)->state);
      Ack(reply, hdr);
      return 0;
    }
    if (Is(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_GET_GEOM)) {
      if (!has_size_) {
        Nack(reply, hdr);
        return 0;
      }
      dravex_position2d_geom_t g;
      memset(&g, 0, sizeof g);
      g.size.width = size_[0];
      g.size.length = size_[1];
      g.size.height = size_[2];
      Ack(reply, hdr, &g);
      return 0;
    }
    return -1;
  }

 private:
  // "command <subtype> <vx> <vy> <va> <state>": the velocity of a velocity
  // or position command; a car command prints its speed and steering angle
  // as vx and va.
  void PrintCommand(uint8_t subtype, void* data) {
    if (!data) {
      TestPeerPrint("command %u without body", subtype);
      return;
    }
    double vx = 0, vy = 0, va = 0;
    unsigned state = 0;
    if (subtype == DRAVEX_POSITION2D_CMD_VEL) {
      auto* c = (dravex_position2d_cmd_vel_t*)data;
      vx = c->velocity.x;
      vy = c->velocity.y;
      va = c->velocity.yaw;
      state = c->state;
    } else if (subtype == DRAVEX_POSITION2D_CMD_POS) {
      auto* c = (dravex_position2d_cmd_pos_t*)data;
      vx = c->velocity.x;
      vy = c->velocity.y;
      va = c->velocity.yaw;
      state = c->state;
    } else if (subtype == DRAVEX_POSITION2D_CMD_CAR) {
      auto* c = (dravex_position2d_cmd_car_t*)data;
      vx = c->velocity;
      va = c->angle;
    }
    TestPeerPrint("command %u %g %g %g %u", subtype, vx, vy, va, state);
  }

  dravex_pose2d_t pose_;
  double size_[3] = {0, 0, 0};
  bool has_size_ = false;
};

}  // namespace

TestPeerRole* TestPeerPosition2d(Driver* peer, dravex_devaddr_t addr, ConfigFile* cf,
                                 int section) {
  return new Position2dRole(peer, addr, cf, section);
}
