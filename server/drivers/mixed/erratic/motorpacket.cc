// Steps between two counter values larger than 100 mm are glitches of the
// line and are dropped, so that one bad packet cannot throw the odometry.
#include "motorpacket.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "erratic_robot_params.h"

namespace {

const int kMaxStepMm = 100;

// The low byte comes first and the upper four bits of the second are masked off: A0 FF and A0 0F
// both give 4000.
uint16_t Counter12(const unsigned char* b) { return (uint16_t)(b[0] | ((b[1] & 0x0F) << 8)); }

int16_t Int16(const unsigned char* b) { return (int16_t)(uint16_t)(b[0] | (b[1] << 8)); }

// A raw value times a factor, rounded, kept to its low 16 bits.
int16_t Scaled16(int16_t raw, double factor) {
  double v = rint(raw * factor);
  // Written as a negated comparison so that NaN also ends here as 0; below this limit the
  // conversion to long long is defined.
  if (!(std::fabs(v) < 9e18)) return 0;
  // 120000 does not fit 16 bits and becomes 120000 - 131072 = -11072.
  return (int16_t)(uint16_t)(long long)v;
}

// The row of the connected model, or null when param_index names none.
const RobotParams_t* Row(int index) {
  if (index < 0 || index >= ERRATIC_MODEL_COUNT) return nullptr;
  return RobotParams[index];
}

}  // namespace

int ErraticMotorPacket::PositionChange(unsigned short from, unsigned short to) {
  // d1 is the direct way and d2 the way across the wrap: 4090 to 5 gives -4085 and 11, so 11. At
  // exactly half a turn the strict comparison picks d2, so 0 to 2048 is -2048.
  int d1 = (int)to - (int)from;
  int d2 = to > from ? d1 - 4096 : d1 + 4096;
  return std::abs(d1) < std::abs(d2) ? d1 : d2;
}

int ErraticMotorPacket::Parse(unsigned char* buffer, int length) {
  // Both refusals come before the first assignment, so a rejected packet leaves the object as it
  // was.
  if (length < 20) return 0;
  const RobotParams_t* row = Row(param_index);
  if (!row) return 0;
  const RobotParams_t& p = *row;

  status = buffer[0];

  struct Axis {
    int* pos;
    uint16_t* raw;
    const unsigned char* bytes;
  } axes[2] = {{&xpos, &rawxpos, buffer + 1}, {&ypos, &rawypos, buffer + 4}};
  for (const Axis& a : axes) {
    uint16_t raw = Counter12(a.bytes);
    if (*a.pos == INT_MAX) {
      *a.pos = 0;
    } else {
      double step = rint(PositionChange(*a.raw, raw) * p.distance_factor);
      // A dropped step still moves the raw reference below, so the next step is measured from the
      // newest counter and one glitch does not block those after it.
      if (std::fabs(step) <= kMaxStepMm) *a.pos += (int)step;
    }
    *a.raw = raw;
  }

  angle = Int16(buffer + 7);
  lvel = Scaled16(Int16(buffer + 9), p.velocity_factor);
  rvel = Scaled16(Int16(buffer + 11), p.velocity_factor);
  battery = buffer[13];
  lwstall = buffer[14] & 1;
  rwstall = buffer[15] & 1;
  control = Scaled16(Int16(buffer + 16), p.control_factor);
  return 1;
}

void ErraticMotorPacket::Fill(dravex_erratic_data* data) {
  double x = (xpos - x_offset) / 1000.0;
  double y = (ypos - y_offset) / 1000.0;
  // Angles count 2048 to pi. The offset pose is turned back by th, and both results are computed
  // before x and y are overwritten.
  if (angle_offset != 0) {
    double th = angle_offset * M_PI / 2048;
    double rx = cos(th) * x + sin(th) * y;
    double ry = -sin(th) * x + cos(th) * y;
    x = rx;
    y = ry;
    data->position.position.yaw = (angle - angle_offset) * M_PI / 2048;
  } else {
    data->position.position.yaw = angle * M_PI / 2048;
  }
  data->position.position.x = x;
  data->position.position.y = y;

  const RobotParams_t* row = Row(param_index);
  // The mean is an integer division and truncates towards zero: 101 and 200 give 150.
  data->position.velocity.x = ((lvel + rvel) / 2) / 1000.0;
  data->position.velocity.y = 0;
  data->position.velocity.yaw = row ? (rvel - lvel) * 0.596 / (2 / row->turn_factor) : 0.0;
  data->position.stall = (lwstall || rwstall) ? 1 : 0;

  data->power.valid = DRAVEX_POWER_MASK_VOLTS | DRAVEX_POWER_MASK_PERCENT;
  data->power.volts = battery / 10.0f;
  // 12 V counts as 100 percent with no upper limit, so 12.6 V reads 105.
  data->power.percent = data->power.volts / 12.0f * 100.0f;
}

void ErraticMotorPacket::Print() {
  printf("lwstall:%d rwstall:%d\n", lwstall, rwstall);
  printf("status: 0x%x", status);
  printf("battery: %d\n", battery);
  printf("xpos: %d ypos:%d ptu:%hu timer:%hu\n", xpos, ypos, ptu, timer);
  printf("angle: %d lvel: %d rvel: %d control: %d\n", angle, lvel, rvel, control);
}
