// The Obot driver: the base's byte protocol, its odometry and velocity
// arithmetic, and the worker's cycle of commands, watchdog, odometry,
// battery and publication.
#include "obot.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "lineio.h"

namespace {

// Speaks a mobile base's byte protocol over a serial line and turns it into position and power
// data. MainSetup opens and initialises the line and takes the first odometry reading as
// reference; Main then repeats messages, velocity or watchdog stop, odometry, battery and
// publication; MainQuit stops the base and closes the line. What is sent goes through WriteBuf,
// which waits for the acknowledgement before a reply is read with ReadBuf. The wheel speeds last
// sent are shared by the command handling, the resending and the watchdog, and the odometry's yaw
// also steers car-like commands.
const uint8_t kInit[3] = {0xFD, 0xFC, 0xFB};
const uint8_t kDeinit = 0xFA;
const uint8_t kAck = 0x06;
const uint8_t kNack = 0x15;
// How long an acknowledgement is awaited, and one wait of a reply.
const double kAckTimeout = 0.2;
const double kReadWait = 0.05;
// Re-initialisations after NACKs nest at most this deep.
const int kMaxReinitDepth = 3;

// The protocol's checksum: the exclusive or of the n bytes before it, 9 in a command, 4 in a
// battery reply and 17 in an odometry reply.
uint8_t Xor(const uint8_t* b, size_t n) {
  uint8_t x = 0;
  for (size_t i = 0; i < n; ++i) x ^= b[i];
  return x;
}

// Low byte first. Each byte is made unsigned before its shift, as a top byte of 0x80 or more would
// overflow an int. FE FF FF FF gives -2.
int32_t Le32(const uint8_t* b) {
  return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
                   (uint32_t)b[3] << 24);
}

// The reverse of Le32; shifting the unsigned value gives a negative number's bytes as they are, so
// -2 becomes FE FF FF FF.
void PutLe32(uint8_t* b, int32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = (uint8_t)((uint32_t)v >> (8 * i));
}

// Clamps to -limit..limit; limit must not be negative. A NaN fails both comparisons and comes out
// unchanged, so callers have to keep it out.
double Limit(double v, double limit) { return v > limit ? limit : (v < -limit ? -limit : v); }

}  // namespace

// ---------------------------------------------------------------------------

void obot_wheel_speeds(double vx, double va, double max_speed, double max_turn,
                       int32_t* left_out, int32_t* right_out) {
  vx = Limit(vx, max_speed);
  va = Limit(va, max_turn);
  // Half the axle on each side of the centre: a positive turn speeds up the right wheel and slows
  // the left one by the same amount.
  double dv = va * OBOT_AXLE_LENGTH / 2.0;
  double right = vx + dv, left = vx - dv;
  // Each wheel within what it can do, the other scaled with it so that the
  // turn keeps its proportion.
  if (fabs(left) > OBOT_MAX_WHEEL_SPEED) {
    // The right wheel is scaled before left is overwritten, because the factor needs the old left
    // speed.
    right *= OBOT_MAX_WHEEL_SPEED / fabs(left);
    left = left > 0 ? OBOT_MAX_WHEEL_SPEED : -OBOT_MAX_WHEEL_SPEED;
  }
  // The right wheel may still be too fast after the first step. With a limit of M, left 1.25M and
  // right 1.5M first become M and 1.2M, then 0.83M and M; the ratio of 1.2 is kept.
  if (fabs(right) > OBOT_MAX_WHEEL_SPEED) {
    left *= OBOT_MAX_WHEEL_SPEED / fabs(right);
    right = right > 0 ? OBOT_MAX_WHEEL_SPEED : -OBOT_MAX_WHEEL_SPEED;
  }
  int32_t w[2] = {(int32_t)rint(left / OBOT_SPEED_UNIT), (int32_t)rint(right / OBOT_SPEED_UNIT)};
  // Speeds are whole units by now. A 0 matches neither test, so a stop stays a stop.
  for (int32_t& s : w) {
    // The base does not move at smaller speeds.
    if (s > 0 && s < OBOT_MIN_WHEEL_SPEED) s = OBOT_MIN_WHEEL_SPEED;
    if (s < 0 && s > -OBOT_MIN_WHEEL_SPEED) s = -OBOT_MIN_WHEEL_SPEED;
  }
  *left_out = w[0];
  *right_out = w[1];
}

double obot_angle_diff(double a, double b) {
  // Both angles are brought into -pi..pi first, so their difference is within 2 pi either way and
  // one wrap is enough.
  a = atan2(sin(a), cos(a));
  b = atan2(sin(b), cos(b));
  double d1 = a - b;
  // The other way round the circle, with its own sign (a difference of
  // more than pi is shorter through the wrap).
  double d2 = d1 > 0 ? d1 - 2 * M_PI : d1 + 2 * M_PI;
  // For a = 3 and b = -3, d1 is 6 and d2 is 6 - 2 pi = -0.283, so the result is the short turn of
  // -0.283.
  return fabs(d1) < fabs(d2) ? d1 : d2;
}

// Drops the reference counts as well as the pose, so the next Update only takes new ones.
void ObotOdometry::Reset() {
  x = y = yaw = 0;
  have_first_ = false;
  left_ = right_ = 0;
  time_ = 0;
}

ObotOdometry::Result ObotOdometry::Update(int32_t left, int32_t right, double now) {
  // The counters need not start at 0, so the first reading serves as the reference and moves
  // nothing; otherwise its whole count would be taken as distance travelled.
  if (!have_first_) {
    left_ = left;
    right_ = right;
    time_ = now;
    have_first_ = true;
    return kFirst;
  }
  // Returns before time_ is changed, so the bound for the next reading covers the whole time since
  // the last one that got past this check.
  if (left == 0 && right == 0) return kZeros;
  // Subtracted as doubles, since the difference of two int32_t counts can overflow.
  double dl = (double)left - left_, dr = (double)right - right_;
  double dt = now - time_;
  time_ = now;
  // The most counts a wheel can make in dt. It grows with the time passed, so a late reading may
  // bring a larger change.
  double bound = rint(OBOT_MAX_COUNT_RATE * dt);
  if (fabs(dl) > bound || fabs(dr) > bound) return kTooBig;
  double l = dl * OBOT_METERS_PER_TICK, r = dr * OBOT_METERS_PER_TICK;
  // The wheels' difference over the axle length is the turn, and their mean is the distance of the
  // centre. With equal wheels dyaw is 0 and the base goes straight.
  double dyaw = (r - l) / OBOT_AXLE_LENGTH;
  double d = (l + r) / 2.0;
  // The step is laid along the heading held before it; yaw is turned only afterwards, so the order
  // of these lines matters.
  x += d * cos(yaw);
  y += d * sin(yaw);
  yaw += dyaw;
  // Keeps yaw within -pi..pi however often the base turns round.
  yaw = atan2(sin(yaw), cos(yaw));
  left_ = left;
  right_ = right;
  return kMoved;
}

// ---------------------------------------------------------------------------

Obot::Obot(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN) {
  // A zeroed address stands for an interface the configuration does not provide.
  memset(&position_addr_, 0, sizeof position_addr_);
  memset(&power_addr_, 0, sizeof power_addr_);
  if (cf->ReadDeviceAddr(&position_addr_, section, "provides", DRAVEX_POSITION2D_CODE, -1,
                         NULL) == 0) {
    if (AddInterface(position_addr_) != 0) {
      SetError(-1);
      return;
    }
    size_[0] = cf->ReadTupleLength(section, "size", 0, 0.45);
    size_[1] = cf->ReadTupleLength(section, "size", 1, 0.45);
    offset_[0] = cf->ReadTupleLength(section, "offset", 0, 0.0);
    offset_[1] = cf->ReadTupleLength(section, "offset", 1, 0.0);
    offset_[2] = cf->ReadTupleAngle(section, "offset", 2, 0.0);
    // One tuple holds both limits: the forward speed first, then the turn rate, whose default of
    // 0.6981317 rad is 40 degrees.
    max_speed_ = cf->ReadTupleLength(section, "max_speed", 0, 0.5);
    max_turn_ = cf->ReadTupleAngle(section, "max_speed", 1, 0.6981317);
    motors_swapped_ = cf->ReadInt(section, "motors_swapped", 0) != 0;
    max_accel_ = cf->ReadInt(section, "max_accel", 5);
    // ProcessCarCommand compares this with an error in radians; the default is 5 degrees.
    car_angle_deadzone_ = cf->ReadAngle(section, "car_angle_deadzone", 0.0872665);
    car_angle_p_ = cf->ReadFloat(section, "car_angle_p", 1.0);
    watchdog_timeout_ = cf->ReadFloat(section, "watchdog_timeout", 1.0);
  } else {
    memset(&position_addr_, 0, sizeof position_addr_);
  }
  if (cf->ReadDeviceAddr(&power_addr_, section, "provides", DRAVEX_POWER_CODE, -1, NULL) ==
      0) {
    if (AddInterface(power_addr_) != 0) {
      SetError(-1);
      return;
    }
  } else {
    memset(&power_addr_, 0, sizeof power_addr_);
  }
  // -1 means that no line is open. The constructor only notes the port; MainSetup opens it.
  fd_ = -1;
  port_ = cf->ReadString(section, "port", "/dev/usb/ttyUSB1");
}

void Obot::Pause(double seconds) {
  WorkerWait(seconds, [](double slice) {
    std::this_thread::sleep_for(std::chrono::duration<double>(slice));
    return false;
  });
}

int Obot::OpenTerm() {
  SerialSettings s;
  s.speed = B57600;
  if (line_.Open(port_, s) != 0) {
    DRAVEX_ERROR("error   : open() failed: %s\n", strerror(errno));
    fd_ = -1;
    return -1;
  }
  fd_ = line_.fd();
  fd_blocking_ = false;
  return 0;
}

void Obot::CloseTerm() {
  line_.Close();
  // Forgets the number, which the system may soon give to another file.
  fd_ = -1;
}

int Obot::InitRobot() {
  // Drops bytes left over in both directions, so that an old one is not read as the
  // acknowledgement of the initialisation.
  if (line_.Flush(TCIOFLUSH) < 0) {
    DRAVEX_ERROR("error   : tcflush() failed: %s\n", strerror(errno));
    CloseTerm();
    return -1;
  }
  // When the first try fails, a de-initialisation and one more initialisation follow; if either of
  // these fails too, so does the whole step. A NACK inside WriteBuf calls this method again, one
  // level deeper.
  if (WriteBuf(kInit, sizeof kInit) < 0) {
    DRAVEX_WARN("warning : failed to initialize robot; i'll try to de-initializate it\n");
    if (WriteBuf(&kDeinit, 1) < 0) {
      DRAVEX_ERROR("error   : failed on write of de-initialization string\n");
      return -1;
    }
    if (WriteBuf(kInit, sizeof kInit) < 0) {
      DRAVEX_ERROR("error   : failed on 2nd write of initialization string; giving up\n");
      return -1;
    }
  }
  return 0;
}

// Sends the bytes and waits for the one-byte acknowledgement, so a reply that follows is left on
// the line for ReadBuf. Returns -1 on a failed write, a missing acknowledgement or an unknown one.
int Obot::WriteBuf(const uint8_t* bytes, size_t len) {
  if (line_write_all(fd_, bytes, len) != 0) {
    DRAVEX_ERROR("error   : write() failed: %s\n", strerror(errno));
    return -1;
  }
  uint8_t ack = 0;
  // n stays 0 when the wait brings nothing, so a time-out and a failed read end in the same error.
  ssize_t n = 0;
  if (WaitForFd(fd_, POLLIN, kAckTimeout) > 0) n = read(fd_, &ack, 1);
  if (n != 1) {
    DRAVEX_ERROR("error   : failed to get acknowledgement\n");
    return -1;
  }
  if (ack == kAck) {
    Pause(OBOT_DELAY);
    return 0;
  }
  if (ack == kNack) {
    DRAVEX_WARN("warning : got NACK; reinitializing connection\n");
    Pause(OBOT_DELAY);
    if (reinit_depth_ >= kMaxReinitDepth) {
      // A base that refuses every re-initialisation: give up here rather
      // than nest without end.
      DRAVEX_ERROR("error   : failed to reinitialize\n");
      return -1;
    }
    CloseTerm();
    if (OpenTerm() < 0) {
      DRAVEX_ERROR("error   : failed to re-open connection\n");
      return -1;
    }
    // The count is raised only around the nested InitRobot, whose own writes may bring further
    // NACKs back here. MainSetup sets it to 0 again.
    ++reinit_depth_;
    int r = InitRobot();
    --reinit_depth_;
    if (r < 0) {
      DRAVEX_ERROR("error   : failed to reinitialize\n");
      return -1;
    }
    Pause(OBOT_DELAY);
    return 0;
  }
  DRAVEX_WARN("warning : got unknown value for acknowledgement: %d\n", ack);
  Pause(OBOT_DELAY);
  return -1;
}

// Collects exactly len bytes, since a serial read may return just a part of the reply.
int Obot::ReadBuf(uint8_t* bytes, size_t len) {
  size_t got = 0;
  int empty = 0;
  while (got < len) {
    ssize_t n = -1;
    // Set before the wait because a time-out makes no read call: an errno left from elsewhere
    // would otherwise look like a read error below.
    errno = EAGAIN;
    if (WaitForFd(fd_, POLLIN, kReadWait) > 0) n = read(fd_, bytes + got, len - got);
    if (n > 0) {
      got += (size_t)n;
      continue;
    }
    if (n == 0) {
      // A line that says it has input and has none; counted like a wait
      // that brought nothing, so a removed device ends the reply.
      DRAVEX_WARN("warning : short read\n");
      errno = EAGAIN;
    } else if (errno != EAGAIN && errno != EINTR) {
      DRAVEX_ERROR("error   : read() failed: %s\n", strerror(errno));
      return -1;
    }
    // Counts the fruitless waits of the whole reply and is not reset when bytes arrive, so a line
    // that trickles or falls silent cannot hold the worker for good.
    if (++empty >= OBOT_READ_RETRIES) {
      DRAVEX_ERROR("error   : read() failed: %s\n", strerror(EAGAIN));
      return -1;
    }
  }
  return 0;
}

int Obot::SendCommand(uint8_t op, int32_t a, int32_t b) {
  // The operation, two little-endian values and the checksum of these nine bytes. 'v' with 1 and
  // -1 is 76 01 00 00 00 FF FF FF FF, and its checksum is 77 in hex.
  uint8_t frame[10];
  frame[0] = op;
  PutLe32(frame + 1, a);
  PutLe32(frame + 5, b);
  frame[9] = Xor(frame, 9);
  if (WriteBuf(frame, sizeof frame) < 0) {
    DRAVEX_ERROR("error   : failed to send command\n");
    return -1;
  }
  return 0;
}

int Obot::SetVelocity(int32_t left, int32_t right) {
  // The swap is made only here on the way out. Callers, last_left_ and last_right_ stay in the
  // robot's own left and right.
  int r = motors_swapped_ ? SendCommand('v', right, left) : SendCommand('v', left, right);
  if (r < 0) {
    DRAVEX_ERROR("error   : failed to set velocities\n");
    return -1;
  }
  return 0;
}

int Obot::GetBatteryVoltage(int32_t* tenths) {
  const uint8_t req = 'b';
  if (WriteBuf(&req, 1) < 0) {
    DRAVEX_ERROR("error   : failed to send battery voltage command\n");
    return -1;
  }
  // Four bytes of value, low byte first, then their checksum: 131 arrives as 83 00 00 00 83 in
  // hex.
  uint8_t reply[5];
  if (ReadBuf(reply, sizeof reply) < 0) {
    DRAVEX_ERROR("error   : failed to read battery voltage\n");
    return -1;
  }
  if (Xor(reply, 4) != reply[4]) {
    DRAVEX_ERROR("error   : checksum failed on battery voltage\n");
    return -1;
  }
  *tenths = Le32(reply);
  return 0;
}

int Obot::GetOdom(int32_t* left, int32_t* right, int32_t* left_speed, int32_t* right_speed) {
  const uint8_t req = 'o';
  if (WriteBuf(&req, 1) < 0) {
    DRAVEX_ERROR("error   : failed to send command to retrieve odometry\n");
    return -1;
  }
  // Bytes 0 to 7 hold the left and right counts, 8 to 15 the right and then the left speed, 16 the
  // encoder board's state (1 is an error) and 17 the checksum. The outputs are written only after
  // all checks, so a failure leaves the caller's values alone.
  uint8_t reply[18];
  if (ReadBuf(reply, sizeof reply) < 0) {
    DRAVEX_ERROR("error   : failed to read odometry\n");
    return -1;
  }
  if (Xor(reply, 17) != reply[17]) {
    DRAVEX_ERROR("error   : checksum failed on odometry packet\n");
    return -1;
  }
  if (reply[16] == 1) {
    DRAVEX_ERROR("error   : Cerebellum error with encoder board\n");
    return -1;
  }
  *left = Le32(reply);
  *right = Le32(reply + 4);
  *right_speed = Le32(reply + 8);
  *left_speed = Le32(reply + 12);
  return 0;
}

void Obot::UpdateOdom(int32_t left, int32_t right) {
  // The counts come per motor; with swapped motors they are exchanged to match what SetVelocity
  // does to the speeds.
  if (motors_swapped_) {
    int32_t t = left;
    left = right;
    right = t;
  }
  switch (odom_.Update(left, right, dravex_monotonic_seconds())) {
    case ObotOdometry::kZeros:
      DRAVEX_WARN("warning : Invalid odometry reading (zeros); ignoring\n");
      break;
    case ObotOdometry::kTooBig:
      DRAVEX_WARN("warning : Invalid odometry change (too big); ignoring\n");
      break;
    default:
      break;
  }
}

void Obot::ProcessCommand(double vx, double va, bool renew_time) {
  int32_t left, right;
  obot_wheel_speeds(vx, va, max_speed_, max_turn_, &left, &right);
  // Renewed before the early return below, so a client repeating the same command still holds off
  // the watchdog. Main passes false when it recomputes a car command, as its own work must not
  // count as a sign of life from the client.
  if (renew_time) last_cmd_time_ = dravex_monotonic_seconds();
  if (left == last_left_ && right == last_right_) return;
  if (SetVelocity(left, right) < 0) {
    DRAVEX_ERROR("error   : failed to set velocity\n");
    quit_ = true;  // the worker ends; its exit step stops the base
    return;
  }
  // Stored only after a successful send, so these two hold speeds the base has acknowledged.
  last_left_ = left;
  last_right_ = right;
}

void Obot::ProcessCarCommand(double velocity, double angle, bool renew_time) {
  // Kept because the turn depends on the current yaw: Main calls this again with the same values
  // in cycles without a command, and the turn shrinks as the heading comes closer.
  last_car_.velocity = velocity;
  last_car_.angle = angle;
  // The angle is an absolute heading in the odometry's frame.
  double error = obot_angle_diff(angle, odom_.yaw);
  // With the defaults, an error of 0.05 rad is inside the dead zone and gives no turn, while 0.2
  // rad gives a turn rate of 0.2.
  double turn = fabs(error) < car_angle_deadzone_ ? 0.0 : car_angle_p_ * error;
  ProcessCommand(velocity, turn, renew_time);
}

int Obot::MainSetup() {
  odom_.Reset();
  left_speed_ = right_speed_ = 0;
  last_left_ = last_right_ = 0;
  // Negative means that no client has commanded yet; Main's watchdog waits for a time above 0.
  last_cmd_time_ = -1;
  obeyed_ = car_mode_ = watchdog_warned_ = quit_ = false;
  reinit_depth_ = 0;
  last_publish_ = 0;

  printf("Botrics Obot connection initializing (%s)...", port_);
  fflush(stdout);
  // Until the set-up is through, any way out of it (a stop included)
  // closes the line again.
  struct CloseUnlessDone {
    Obot* o;
    bool done = false;
    ~CloseUnlessDone() {
      if (!done) o->CloseTerm();
    }
  } guard{this};

  if (OpenTerm() < 0 || InitRobot() < 0) {
    DRAVEX_ERROR("error   : failed to initialize robot\n");
    return -1;
  }
  int32_t l, r;
  if (GetOdom(&l, &r, &left_speed_, &right_speed_) < 0) {
    DRAVEX_ERROR("error   : failed to get odometry\n");
    return -1;
  }
  // The first reading after Reset, so it sets the reference counts and leaves the pose at 0.
  UpdateOdom(l, r);
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    DRAVEX_ERROR("error   : fcntl() failed: %s\n", strerror(errno));
    return -1;
  }
  fd_blocking_ = true;
  puts("Done.");
  if (SendCommand('a', max_accel_, max_accel_) < 0) {
    DRAVEX_ERROR("error   : failed to set accelerations on setup\n");
    return -1;
  }
  // Set last, after the accelerations are accepted, so that each earlier return closes the line.
  guard.done = true;
  return 0;
}

void Obot::Main() {
  for (;;) {
    TestCancel();
    // Cleared before the messages are handled: the first valid velocity or car command of a cycle
    // sets it, and later ones in the same cycle are dropped.
    obeyed_ = false;
    ProcessMessages();
    if (quit_) return;
    if (!obeyed_) {
      double now = dravex_monotonic_seconds();
      if (last_cmd_time_ > 0 && watchdog_timeout_ > 0 &&
          now - last_cmd_time_ >= watchdog_timeout_) {
        if (!watchdog_warned_) {
          DRAVEX_WARN("warning : Watchdog timer stopping robot\n");
          watchdog_warned_ = true;
        }
        if (SetVelocity(0, 0) < 0) {
          DRAVEX_ERROR("error   : failed to set velocity\n");
        } else {
          // The stop counts as the speeds last sent: a client sending its
          // old command again moves the base again.
          last_left_ = last_right_ = 0;
        }
      } else {
        watchdog_warned_ = false;
        // Without a new command the base is still told its speeds in each cycle: a car command is
        // worked out anew from the current yaw, and wheel speeds are sent as they were. Before any
        // command both are 0.
        if (car_mode_) {
          ProcessCarCommand(last_car_.velocity, last_car_.angle, false);
          if (quit_) return;
        } else if (SetVelocity(last_left_, last_right_) < 0) {
          DRAVEX_ERROR("error   : failed to set velocity\n");
        }
      }
    }
    int32_t l, r, ls, rs;
    // On a failure the old speeds and pose stay and are published again.
    if (GetOdom(&l, &r, &ls, &rs) < 0) {
      DRAVEX_ERROR("error   : failed to get odometry\n");
    } else {
      if (motors_swapped_) {
        // The reported speeds follow the motors as the counts do.
        int32_t t = ls;
        ls = rs;
        rs = t;
      }
      left_speed_ = ls;
      right_speed_ = rs;
      UpdateOdom(l, r);
    }
    int32_t volts;
    if (GetBatteryVoltage(&volts) < 0)
      DRAVEX_WARN("warning : failed to get voltage\n");
    else
      battery_ = volts;

    double now = dravex_monotonic_seconds();
    // The cycle reads the base as often as it can; this only limits how often clients get data.
    if (now - last_publish_ > OBOT_PUBLISH_INTERVAL) {
      dravex_position2d_data_t pos{};
      pos.position.x = odom_.x;
      pos.position.y = odom_.y;
      pos.position.yaw = odom_.yaw;
      // The mean of the wheels is the forward speed, and the right minus the left over the axle
      // length is the turn rate: the reverse of obot_wheel_speeds.
      pos.velocity.x = (left_speed_ + right_speed_) * OBOT_SPEED_UNIT / 2.0;
      pos.velocity.yaw = (right_speed_ - left_speed_) * OBOT_SPEED_UNIT / OBOT_AXLE_LENGTH;
      Publish(position_addr_, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION2D_DATA_STATE, &pos,
              sizeof pos);
      dravex_power_data_t power{};
      power.valid = DRAVEX_POWER_MASK_VOLTS | DRAVEX_POWER_MASK_PERCENT;
      // battery_ is in tenths of a volt, so 131 is published as 13.1 V.
      power.volts = (float)(battery_ / 10.0);
      power.percent = (float)(battery_ / 10.0 / OBOT_FULL_VOLTS * 100.0);
      Publish(power_addr_, DRAVEX_MSGTYPE_DATA, DRAVEX_POWER_DATA_STATE, &power, sizeof power);
      last_publish_ = now;
    }
  }
}

void Obot::StopRobot() {
  // Discards unsent and unread bytes, so that the stop goes out first and an old byte is not read
  // as its acknowledgement.
  line_.Flush(TCIOFLUSH);
  if (SetVelocity(0, 0) < 0) DRAVEX_ERROR("error   : failed to stop robot on thread exit\n");
}

// The stop comes before the de-initialisation and the closing comes last. Failures on the way are
// only reported, so the line is closed in either case.
void Obot::MainQuit() {
  StopRobot();
  Pause(OBOT_DELAY);
  if (WriteBuf(&kDeinit, 1) < 0)
    DRAVEX_ERROR("error   : failed to deinitialize connection to robot\n");
  CloseTerm();
  puts("Botrics Obot has been shutdown");
}

// Returns 0 for a message it has dealt with and -1 for one it refuses. A malformed command is
// dropped with a warning and 0, as nobody waits for an answer to it; a malformed request gives -1.
int Obot::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_VEL,
                            position_addr_)) {
    if (!data || hdr->size != sizeof(dravex_position2d_cmd_vel_t)) {
      DRAVEX_WARN("warning : obot: velocity command of %u bytes ignored\n", hdr->size);
      return 0;
    }
    auto* cmd = (dravex_position2d_cmd_vel_t*)data;
    // Limit lets a NaN through, and converting one to int32_t is undefined, so such values must
    // stop here.
    if (!isfinite(cmd->velocity.x) || !isfinite(cmd->velocity.yaw)) {
      DRAVEX_WARN("warning : obot: velocity command with a value that is not a number ignored\n");
      return 0;
    }
    if (!obeyed_) {
      ProcessCommand(cmd->velocity.x, cmd->velocity.yaw, true);
      obeyed_ = true;
      car_mode_ = false;
    }
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_POSITION2D_CMD_CAR,
                            position_addr_)) {
    if (!data || hdr->size != sizeof(dravex_position2d_cmd_car_t)) {
      DRAVEX_WARN("warning : obot: car-like command of %u bytes ignored\n", hdr->size);
      return 0;
    }
    auto* cmd = (dravex_position2d_cmd_car_t*)data;
    if (!isfinite(cmd->velocity) || !isfinite(cmd->angle)) {
      DRAVEX_WARN("warning : obot: car-like command with a value that is not a number ignored\n");
      return 0;
    }
    if (!obeyed_) {
      ProcessCarCommand(cmd->velocity, cmd->angle, true);
      obeyed_ = true;
      car_mode_ = true;
    }
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_GET_GEOM,
                            position_addr_)) {
    dravex_position2d_geom_t geom{};
    geom.pose.x = offset_[0];
    geom.pose.y = offset_[1];
    geom.pose.yaw = offset_[2];
    // The size tuple gives the length first and the width second.
    geom.size.width = size_[1];
    geom.size.length = size_[0];
    Publish(position_addr_, resp_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_GET_GEOM,
            &geom, sizeof geom);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_MOTOR_POWER,
                            position_addr_)) {
    if (!data || hdr->size != sizeof(dravex_position2d_power_config_t)) {
      DRAVEX_WARN("warning : Arg to motor state change request wrong size; ignoring\n");
      return -1;
    }
    const uint8_t req = ((dravex_position2d_power_config_t*)data)->state ? 'e' : 'd';
    WriteBuf(&req, 1);
    Publish(position_addr_, resp_queue, DRAVEX_MSGTYPE_RESP_ACK,
            DRAVEX_POSITION2D_REQ_MOTOR_POWER);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_SET_ODOM,
                            position_addr_)) {
    if (!data || hdr->size != sizeof(dravex_position2d_set_odom_req_t)) {
      DRAVEX_WARN("warning : Arg to odometry set requests wrong size; ignoring\n");
      return -1;
    }
    auto* req = (dravex_position2d_set_odom_req_t*)data;
    // Only the pose is replaced. The reference counts stay, so the next reading adds just the
    // movement since the last one to the new pose.
    odom_.x = req->pose.x;
    odom_.y = req->pose.y;
    odom_.yaw = req->pose.yaw;
    Publish(position_addr_, resp_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_POSITION2D_REQ_SET_ODOM);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_POSITION2D_REQ_RESET_ODOM,
                            position_addr_)) {
    // Unlike ObotOdometry::Reset this keeps the reference counts, so movement since the last
    // reading still counts.
    odom_.x = odom_.y = odom_.yaw = 0;
    Publish(position_addr_, resp_queue, DRAVEX_MSGTYPE_RESP_ACK,
            DRAVEX_POSITION2D_REQ_RESET_ODOM);
    return 0;
  }
  return -1;
}

Driver* Obot_Init(ConfigFile* cf, int section) { return new Obot(cf, section); }

void obot_Register(DriverTable* table) { table->AddDriver("obot", Obot_Init); }
