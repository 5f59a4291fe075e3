// The ClodBuster driver: the board's exchanges, encoder odometry and the
// speed and steering loops.
#include "clodbuster.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "grasppacket.h"

namespace {

// Seconds per count of the board's timer: a difference of 62500 counts comes to 0.1 s.
const double kTickSeconds = 1.6e-6;

void Pause(double seconds) {
  ThreadedDriver::WorkerWait(seconds, [](double slice) {
    std::this_thread::sleep_for(std::chrono::duration<double>(slice));
    return false;
  });
}

// 24 bits, sign-extended.
int Int24(const unsigned char* b) {
  // The first byte is the most significant: FF FF FE gives 0x00FFFFFE, and its set top bit then
  // fills the upper eight bits, which makes -2.
  uint32_t v = (uint32_t)b[0] << 16 | (uint32_t)b[1] << 8 | b[2];
  if (b[0] & 0x80) v |= 0xFF000000u;
  return (int32_t)v;
}

// A demand in the range of its field (a value beyond it would not convert).
short Demand(double v) {
  // Cuts toward zero, so 57.3 becomes 57 and -57.3 becomes -57. A NaN would pass both limit checks
  // and reach the cast, so callers must reject it first.
  v = trunc(v);
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return (short)v;
}

}  // namespace

PIDGains::PIDGains(float kp_, float ki_, float kd_, float frequency_)
    : kp(kp_), ki(ki_), kd(kd_), frequency(frequency_) {
  findK();
}

// Turns the PID gains into weights for the newest error and the two before it, whose sum is a
// change of output, not the output itself. With kp = -10, ki = -20, kd = 0 and a frequency of 10,
// T is 0.1, k1 = -10 - 1 = -11, k2 = 10 - 1 = 9 and k3 = 0. The frequency must not be zero.
void PIDGains::findK() {
  float T = 1.0f / frequency;
  k1 = kp + T / 2 * ki + kd / T;
  k2 = -kp - 2 * kd / T + T / 2 * ki;
  k3 = kd / T;
  printf("Gain constants set to K1 = %f, K2 = %f, K3 = %f\n", k1, k2, k3);
}

ClodBuster::ClodBuster(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN,
                     DRAVEX_POSITION2D_CODE) {
  snprintf(port_name, sizeof port_name, "%s", cf->ReadString(section, "port", "/dev/ttyUSB0"));
  metres_per_count = (float)(wheel_radius * 2 * M_PI / counts_per_rev);
  // The gains are negative because the loop's error is measured minus demanded speed: a base that
  // is too slow has a negative error, which must raise the servo value.
  speed_gains = new PIDGains(-10, -20, 0, loop_frequency);
  turn_gains = new PIDGains(-5, -20, 0, loop_frequency);
}

ClodBuster::~ClodBuster() {
  delete speed_gains;
  delete turn_gains;
}

// Sends only; no reply is read here. Exchanges that have one, such as ReadEncoders, build and
// receive their own packets.
void ClodBuster::Command(unsigned char command, unsigned char argument) {
  GRASPPacket p;
  p.Build(command, argument);
  p.Send(fd);
  p.PrintHex();
}

int ClodBuster::MainSetup() {
  printf("clodbuster connection initializing (%s)...", port_name);
  fflush(stdout);
  SerialSettings s;
  s.speed = B38400;
  s.vmin = 0;
  s.vtime = 10;  // reads wait at most a second
  if (line_.Open(port_name, s) != 0) {
    perror("ClodBuster::Setup():open():");
    return 1;
  }
  fd = line_.fd();
  // Drops bytes waiting in either direction, so that leftovers are not taken for the first reply.
  if (line_.Flush(TCIOFLUSH) < 0) {
    perror("ClodBuster::Setup():tcflush():");
    line_.Close();
    fd = -1;
    return 1;
  }
  // The one-second limit on reads holds only for a blocking descriptor; with O_NONBLOCK set, a
  // read would return at once, before the board could answer.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    perror("ClodBuster::Setup():fcntl()");
    line_.Close();
    fd = -1;
    return 1;
  }
  // A stop from here on still closes the line: MainQuit runs only after a
  // set-up that succeeded.
  struct CloseUnlessDone {
    ClodBuster* c;
    bool done = false;
    ~CloseUnlessDone() {
      if (!done) {
        c->line_.Close();
        c->fd = -1;
      }
    }
  } guard{this};
  Pause(0.05);
  Command(0x90, 0);
  // Takes the present counts as the reference, so that the first cycle does not count travel from
  // before the set-up.
  ResetRawPositions();
  closed_loop = true;
  guard.done = true;
  return 0;
}

void ClodBuster::MainQuit() {
  Command(0x90, 0);
  Pause(0.05);
  line_.Close();
  fd = -1;
  puts("ClodBuster has been shutdown");
}

// On failure *out is left untouched, so the caller's last sample survives. A reply of any size but
// ten bytes counts as a failure.
bool ClodBuster::ReadEncoders(EncoderSample* out) {
  GRASPPacket p;
  p.Build(0x71);
  p.Send(fd);
  p.PrintHex();
  GRASPPacket reply;
  if (reply.Receive(fd, 0x71) != 0 || reply.size != 10) {
    // Once until the board answers again, not once a cycle.
    if (!encoders_missing)
      DRAVEX_WARN("warning : clodbuster: no encoder reading from the board\n");
    encoders_missing = true;
    return false;
  }
  encoders_missing = false;
  reply.PrintHex();
  // Three bytes of left count, three of right, then a four-byte timer, high byte first: 00 00 F4
  // 24 is 62500.
  out->left = Int24(reply.packet);
  out->right = Int24(reply.packet + 3);
  out->timer = (uint32_t)reply.packet[6] << 24 | (uint32_t)reply.packet[7] << 16 |
               (uint32_t)reply.packet[8] << 8 | reply.packet[9];
  return true;
}

void ClodBuster::ResetRawPositions() {
  // If the board does not answer, the old reference stays and the next difference is still
  // measured from it.
  if (ReadEncoders(&reset_reading)) previous_reading = reset_reading;
}

// The two arrays run in parallel: reply i fills limits[i]. A missing reply leaves its array as it
// was, and the others are still asked for.
void ClodBuster::GetGraspBoardParams() {
  const unsigned char commands[3] = {0x41, 0x42, 0x43};
  unsigned char* limits[3] = {servo_max, servo_min, servo_centre};
  for (int i = 0; i < 3; ++i) {
    GRASPPacket p;
    p.Build(commands[i]);
    p.Send(fd);
    printf("Servo Limit Enquiry: ");
    p.PrintHex();
    GRASPPacket reply;
    if (reply.Receive(fd, commands[i]) != 0 || reply.size != 8) {
      DRAVEX_WARN("warning : clodbuster: no servo limits from the board\n");
      continue;
    }
    memcpy(limits[i], reply.packet, 8);
    reply.PrintHex();
  }
}

unsigned char ClodBuster::SetServo(unsigned char channel, int value) {
  // The value counts in tenths of a servo step from the centre: 300 with a centre of 127 gives
  // 157, and 9 gives no change. The sum stays an int until it is limited, so it cannot wrap round
  // at 255.
  int position = servo_centre[channel] + value / 10;
  if (position > servo_max[channel])
    position = servo_max[channel];
  else if (position < servo_min[channel])
    position = servo_min[channel];
  // The cast selects the overload that sends the byte; with an int argument this method would call
  // itself without end.
  SetServo(channel, (unsigned char)position);
  return (unsigned char)position;
}

void ClodBuster::SetServo(unsigned char channel, unsigned char position) {
  Command(channel, position);
}

// Returns the interval in seconds, or 0 with the measured speeds unchanged. It needs
// previous_reading still to hold the older sample. If a count were 0.0001 m, 900 left and 1100
// right in 0.1 s would give 0.0001 * 2000 * 0.5 / 0.1 = 1 m/s.
double ClodBuster::DifferenceEncoders() {
  int dL = current_reading.left - previous_reading.left;
  int dR = current_reading.right - previous_reading.right;
  // Unsigned difference: a timer that wrapped still gives the interval.
  double dt = (uint32_t)(current_reading.timer - previous_reading.timer) * kTickSeconds;
  // These two checks only print: an odd interval is still used, and just a zero one is refused,
  // before the divisions.
  if (dt < 0.02)
    printf("dt way too short %f s\n", dt);
  else if (dt > 2 / loop_frequency)
    printf("dt way too long %f s\n", dt);
  if (dt <= 0) return 0;
  measured_speed = (float)(metres_per_count * (dR + dL) * 0.5 / dt);
  measured_turn_rate = (float)(metres_per_count * (dR - dL) / wheel_separation / dt);
  printf("EncV = %f, EncW = %f, dt = %f\n", measured_speed, measured_turn_rate * 180 / M_PI, dt);
  return dt;
}

void ClodBuster::IntegrateEncoders() {
  int dL = current_reading.left - previous_reading.left;
  int dR = current_reading.right - previous_reading.right;
  double ds = metres_per_count * (dR + dL) * 0.5;
  double dtheta = metres_per_count * (dR - dL) / wheel_separation;
  // The step is laid along the heading halfway through the turn, which follows an arc better than
  // either end would: from yaw 0, a 1 m step turning 0.2 rad adds about 0.995 to x and 0.0998 to
  // y.
  double mid = position_data.position.yaw + dtheta / 2;
  position_data.position.x += ds * cos(mid);
  position_data.position.y += ds * sin(mid);
  position_data.position.yaw += dtheta;
}

void ClodBuster::Main() {
  // Must come before the loop: the centres are the starting outputs and the limits bound every
  // servo value sent.
  GetGraspBoardParams();
  printf("V max min centre %d %d %d\n", servo_max[0], servo_min[0], servo_centre[0]);
  printf("W max min centre %d %d %d\n", servo_max[1], servo_min[1], servo_centre[1]);
  float uV = servo_centre[0], uW = servo_centre[1];
  float uV_prev = uV, uW_prev = uW;
  float eV[3] = {0, 0, 0}, eW[3] = {0, 0, 0};

  for (;;) {
    // Requests are handled here, between control steps, so the demands, the mode and the gains do
    // not change in the middle of one.
    ProcessMessages();
    TestCancel();
    // A reading that did not come, or one of no time after the last, moves
    // nothing and changes no servo: the loops need an interval.
    bool fresh = ReadEncoders(&current_reading) && DifferenceEncoders() > 0;
    if (fresh) {
      IntegrateEncoders();
      // Moved on only after both users of the difference are done. A failed reading leaves it
      // alone, so the next good one covers the whole gap and no travel is lost.
      previous_reading = current_reading;
    }
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, &position_data,
            sizeof position_data);

    if (fresh && closed_loop) {
      // The demands are kept in mm/s and degrees/s: 300 stands for 0.3 m/s here.
      eV[0] = (float)(measured_speed - speed_demand * 0.001);
      eW[0] = (float)(measured_turn_rate - turn_rate_demand * M_PI / 180);

      uV = uV_prev + speed_gains->K1() * eV[0] + speed_gains->K2() * eV[1] +
           speed_gains->K3() * eV[2];
      // The limited value is also what the next cycle starts from, so the output does not wind up
      // beyond the servo's range while the error lasts.
      if (uV > servo_max[0]) {
        uV = servo_max[0];
        puts("+V control saturated!");
      } else if (uV < servo_min[0]) {
        uV = servo_min[0];
        puts("-V control saturated!");
      }
      printf("V loop err: %f, u = %f, r = %f, x = %f\n", eV[0], uV, speed_demand * 0.001,
             measured_speed);

      if (fabs(measured_speed) > 0.0125) {
        float v = measured_speed;
        // The correction is divided by v, so a small speed would make it huge. At 0.02 m/s the
        // factor is wheelbase / 0.1 instead of wheelbase / 0.02, with the sign of travel kept.
        if (fabs(v) < 0.1) v = v > 0 ? 0.1f : -0.1f;
        uW = uW_prev - (wheelbase / v) * (turn_gains->K1() * eW[0] + turn_gains->K2() * eW[1] +
                                          turn_gains->K3() * eW[2]);
      } else {
        // Nearly still: steering does nothing to the turn rate.
        uW = uW_prev = servo_centre[1];
        // Old errors are cleared with the output, so steering restarts from the centre once the
        // base moves.
        eW[0] = eW[1] = eW[2] = 0;
      }
      if (uW > servo_max[1]) {
        uW = servo_max[1];
        puts("+W control saturated!");
      } else if (uW < servo_min[1]) {
        uW = servo_min[1];
        puts("-W control saturated!");
      }
      printf("W loop err: %f, u = %f, r = %f, x = %f\n", eW[0], uW,
             turn_rate_demand * M_PI / 180, measured_turn_rate);

      // Only the byte sent loses its fraction; uV keeps it for the next cycle. 130.6 sends 130,
      // and a further 0.5 makes 131.1 and sends 131.
      SetServo(0, (unsigned char)(int)uV);
      SetServo(1, (unsigned char)(int)uW);
      eV[2] = eV[1];
      eV[1] = eV[0];
      eW[2] = eW[1];
      eW[1] = eW[0];
      uV_prev = uV;
      uW_prev = uW;
    } else if (fresh) {
      // Without the loops the demands are plain servo offsets: a speed demand of 300 sets channel
      // 0 to 30 steps above its centre, within the limits, whatever the encoders say.
      unsigned char r0 = SetServo(0, (int)speed_demand);
      unsigned char r1 = SetServo(1, (int)turn_rate_demand);
      printf("The vel/turn command numbers : v:%d (%u) w:%d (%u)\n",
             servo_centre[0] + speed_demand, r0, servo_centre[1] + turn_rate_demand, r1);
    }
    // This wait comes on top of the exchanges, so a cycle lasts longer than 1 / loop_frequency;
    // the measured speeds use the board's timer instead.
    Pause(1.0 / loop_frequency);
  }
}

int ClodBuster::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) {
  dravex_devaddr_t me = provided_addr;
  auto ack = [&](uint8_t subtype) {
    Publish(me, resp_queue, DRAVEX_MSGTYPE_RESP_ACK, subtype);
    return 0;
  };
  // The size must match exactly before data is cast to a structure; a message that fails this
  // falls through to the -1 at the end.
  auto with_body = [&](int type, int subtype, size_t size) {
    return Message::MatchMessage(hdr, type, subtype, me) && data && hdr->size == size;
  };
  if (with_body(DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_SET_ODOM,
                sizeof(dravex_position2d_set_odom_req_t))) {
    // Only the pose changes; the encoder reference stays, so later travel is added to the new
    // pose.
    position_data.position = ((dravex_position2d_set_odom_req_t*)data)->pose;
    return ack(DRAVEX_POSITION2D_REQ_SET_ODOM);
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_GET_GEOM, me)) {
    dravex_position2d_geom_t geom{};
    geom.pose.x = -0.1;
    geom.size.width = 0.5;
    geom.size.length = 0.45;
    Publish(me, resp_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_GET_GEOM, &geom,
            sizeof geom);
    return 0;
  }
  if (with_body(DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_MOTOR_POWER,
                sizeof(dravex_position2d_power_config_t))) {
    uint8_t state = ((dravex_position2d_power_config_t*)data)->state;
    // The board's argument is the reverse of the request: state 1 sends 0, any other state sends
    // 1.
    Command(0x90, state == 1 ? 0 : 1);
    return ack(DRAVEX_POSITION2D_REQ_MOTOR_POWER);
  }
  if (with_body(DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_VELOCITY_MODE,
                sizeof(dravex_position2d_velocity_mode_config_t))) {
    closed_loop = ((dravex_position2d_velocity_mode_config_t*)data)->value == 0;
    return ack(DRAVEX_POSITION2D_REQ_VELOCITY_MODE);
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_RESET_ODOM, me)) {
    // Renews the reference as well as the pose; otherwise travel since the last cycle would be
    // added to the zeroed pose.
    ResetRawPositions();
    position_data.position = dravex_pose2d_t{0, 0, 0};
    return ack(DRAVEX_POSITION2D_REQ_RESET_ODOM);
  }
  if (with_body(DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_SPEED_PID,
                sizeof(dravex_position2d_speed_pid_req_t))) {
    auto* g = (dravex_position2d_speed_pid_req_t*)data;
    if (!isfinite(g->kp) || !isfinite(g->ki) || !isfinite(g->kd)) return -1;
    // The speed loop takes the new gains, each cut to a whole number.
    PIDGains* next = new PIDGains(truncf(g->kp), truncf(g->ki), truncf(g->kd), loop_frequency);
    // Main reads the gains on this same thread, after ProcessMessages returns, so the old object
    // is not in use when it is deleted.
    delete speed_gains;
    speed_gains = next;
    return ack(DRAVEX_POSITION2D_REQ_SPEED_PID);
  }
  if (with_body(DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL,
                sizeof(dravex_position2d_cmd_vel_t))) {
    auto* cmd = (dravex_position2d_cmd_vel_t*)data;
    if (!isfinite(cmd->velocity.x) || !isfinite(cmd->velocity.yaw)) {
      DRAVEX_WARN("warning : clodbuster: velocity command with a value that is not a number ignored\n");
      // The message counts as handled, and the earlier demands stay in force.
      return 0;
    }
    // 0.3 m/s is stored as 300 and 1 rad/s as 57, whole units only.
    speed_demand = Demand(cmd->velocity.x * 1000);
    turn_rate_demand = Demand(cmd->velocity.yaw * 180 / M_PI);
    return 0;
  }
  return -1;
}

Driver* ClodBuster_Init(ConfigFile* cf, int section) { return new ClodBuster(cf, section); }

void clodbuster_Register(DriverTable* table) { table->AddDriver("clodbuster", ClodBuster_Init); }
