/*
 * Speaks the controller's framed serial protocol: cmdSend builds and writes commands, while
 * incoming frames are checked and handed by port to parsers that fill one process-wide status
 * record or, for the joystick, drive the robot. The rflex_update_ functions drain the line through
 * clear_incoming_data before copying from that record, so they give the last values received.
 * cmdSend drains the line as well, and a joystick report met there sends a velocity command, so
 * sending and reading can nest. Nothing locks the shared state, so calls must not overlap between
 * threads. rflex_initialize sizes the arrays from rflex_configs, which has to be filled first.
 */
#include "rflex_commands.h"

#include <assert.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "rflex-io.h"
#include "rflex_configs.h"

namespace {

// Ports of the controller.
enum {
  SYS_PORT = 1,
  MOT_PORT = 2,
  JSTK_PORT = 3,
  SONAR_PORT = 4,
  DIO_PORT = 5,
  IR_PORT = 6,
};

// Opcodes.
enum {
  SYS_LCD_DUMP = 0,
  SYS_STATUS = 1,
  MOT_AXIS_SET_DIR = 7,
  MOT_SYSTEM_REPORT = 33,
  MOT_SET_DEFAULTS = 10,
  MOT_BRAKE_SET = 11,
  MOT_BRAKE_RELEASE = 12,
  MOT_SYSTEM_REPORT_REQ = 34,
  JSTK_GET_STATE = 0,
  SONAR_RUN = 0,
  SONAR_REPORT = 2,
  DIO_REPORTS_REQ = 0,
  DIO_REPORT = 1,
  IR_RUN = 0,
  IR_REPORT = 1,
};

const int kCmdSize = 256;
// The nine bytes are ESC, STX, port, id, opcode and count before the data, and checksum, ESC and
// ETX after it.
const int kMaxData = kCmdSize - 9;  // 247
const long kQuietMicros = 10000;
const int kLcdWidth = 40;
const int kLcdHeight = 240;

// Owns its arrays, which come from malloc or calloc. They are null until rflex_initialize runs,
// ir_values until the first infrared report, so readers check the pointers.
struct Status {
  int distance;
  int bearing;
  int trans_velocity;
  int rot_velocity;
  int* sonar_ranges;
  int* sonar_history;
  int num_bumpers;
  char* bumper_values;
  int voltage;
  bool brake_on;
  int lcd_width;
  int lcd_height;
  unsigned char* lcd_image;
  int num_ir;
  unsigned char* ir_values;
  int home_bearing;
  int home_bearing_found;
};

// The one status record of the process, and the report reader's state.
Status status;
// Whether the drive button was held in an earlier report, so that its release sends a single stop.
bool JoystickWasOn = false;
bool found_first = false;
// Bearing at the first home report, kept until a second report at another bearing settles the home
// position.
int first_home_bearing = 0;
// The sizes the sonar arrays were made with, so that reports stay inside
// them even if the configuration changes later.
int sonar_places = 0;
int sonar_depth = 0;

// Shared by nested cmdSend calls. That works because nothing reads it after writeData, and replies
// are handled only afterwards.
unsigned char cmd[kCmdSize];

// XOR of all bytes. For the data-less brake command the bytes 02 00 0B 00 give 09.
int computeCRC(unsigned char* data, int len) {
  if (len == 0) return 0;
  int crc = data[0];
  for (int i = 1; i < len; ++i) crc ^= data[i];
  return crc;
}

unsigned int convertBytes2UInt16(unsigned char* p) { return (unsigned)p[0] << 8 | p[1]; }

// Each byte is widened before the shift; as an int, a top byte of 0x80 or more would not fit when
// shifted by 24.
unsigned long convertBytes2UInt32(unsigned char* p) {
  return (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3];
}

void convertUInt8(unsigned int value, unsigned char* dst) { dst[0] = (unsigned char)value; }

// Most significant byte first: 300 becomes 00 00 01 2C. Where long has 64 bits the upper half is
// dropped.
void convertUInt32(unsigned long value, unsigned char* dst) {
  dst[0] = (unsigned char)(value >> 24);
  dst[1] = (unsigned char)(value >> 16);
  dst[2] = (unsigned char)(value >> 8);
  dst[3] = (unsigned char)value;
}

// Declared early because the two functions depend on each other: cmdSend drains the line, and
// draining can send.
int clear_incoming_data(int fd);

// Writes one frame, then keeps reading replies until the line has been quiet for 10 ms, so each
// command takes at least about that long.
void cmdSend(int fd, int port, int id, int opcode, int n, unsigned char* data) {
  // The frame buffer holds 247 data bytes at most; more would overflow it.
  if (n < 0 || n > kMaxData) return;
  cmd[0] = 0x1B;
  cmd[1] = 0x02;
  convertUInt8((unsigned)port, &cmd[2]);
  convertUInt8((unsigned)id, &cmd[3]);
  convertUInt8((unsigned)opcode, &cmd[4]);
  convertUInt8((unsigned)n, &cmd[5]);
  if (n > 0) memcpy(&cmd[6], data, (size_t)n);
  // Covers port, id, opcode, count and data, which is n + 4 bytes, but not the leading ESC STX.
  // parseBuffer checks the same span.
  cmd[6 + n] = (unsigned char)computeCRC(&cmd[2], n + 4);
  cmd[7 + n] = 0x1B;
  cmd[8 + n] = 0x03;
  writeData(fd, cmd, n + 9);

  struct timeval last, now;
  gettimeofday(&last, nullptr);
  for (;;) {
    int frames = clear_incoming_data(fd);
    gettimeofday(&now, nullptr);
    // Frames found restart the quiet period.
    if (frames > 0) last = now;
    long quiet = (now.tv_sec - last.tv_sec) * 1000000L + (now.tv_usec - last.tv_usec);
    usleep(500);
    if (quiet >= kQuietMicros) break;
  }
}

// --- Report readers. frame is a whole checked frame of len bytes, n data
// bytes from offset 6.

void parseSysReport(unsigned char* buffer) {
  int n = buffer[5];
  switch (buffer[4]) {
    case SYS_LCD_DUMP: {
      // Row and count sit at offsets 10 and 11, so at least six data bytes are needed.
      if (n <= 5) {
        fprintf(stderr, "Got bad Sys packet (lcd)\n");
        return;
      }
      int row = buffer[10];
      int count = buffer[11];
      // The bytes must lie within the frame and the image.
      if (row >= kLcdHeight || count > kLcdWidth || count > n - 6) {
        fprintf(stderr, "LCD Data Overflow\n");
        return;
      }
      // The last row, 239, starts at 9560, and 40 bytes from there end exactly at the image size
      // of 9600.
      if (status.lcd_image) memcpy(&status.lcd_image[row * kLcdWidth], &buffer[12], (size_t)count);
      return;
    }
    case SYS_STATUS:
      // The brake byte at offset 14 is the ninth data byte.
      if (n <= 8) {
        fprintf(stderr, "Got bad Sys packet (status)\n");
        return;
      }
      status.voltage = (int)convertBytes2UInt32(&buffer[10]);
      status.brake_on = buffer[14] != 0;
      return;
    default:
      fprintf(stderr, "Unknown sys opcode recieved\n");
  }
}

void parseMotReport(unsigned char* buffer) {
  int n = buffer[5];
  // The velocity ends at offset 22.
  if (buffer[4] != MOT_SYSTEM_REPORT || n <= 16) return;
  int axis = buffer[14];
  // The detour through int32_t restores the sign: FF FF FF FE is -2, not 4294967294.
  int position = (int)(int32_t)convertBytes2UInt32(&buffer[15]);
  int velocity = (int)(int32_t)convertBytes2UInt32(&buffer[19]);
  if (axis == 0) {
    status.distance = position;
    status.trans_velocity = velocity;
  } else if (axis == 1) {
    status.bearing = position;
    status.rot_velocity = velocity;
  }
}

void parseJoyReport(int fd, unsigned char* buffer) {
  int n = buffer[5];
  if (buffer[4] != JSTK_GET_STATE) return;
  // The buttons at offset 18 are the thirteenth data byte.
  if (n <= 12) {
    fprintf(stderr, "Joystick Packet too small\n");
    return;
  }
  int x = (int)(int32_t)convertBytes2UInt32(&buffer[10]);
  int y = (int)(int32_t)convertBytes2UInt32(&buffer[14]);
  int buttons = buffer[18];
  long accel = (long)(rflex_configs.trans_acceleration * rflex_configs.odo_distance_conversion);
  if (buttons & 1) {
    JoystickWasOn = true;
    // Sends from inside the reading of a report. The cmdSend beneath may parse further frames,
    // which is why x, y and buttons were taken from the frame beforehand.
    rflex_set_velocity(
        fd, (long)(y * rflex_configs.joy_trans_scale * rflex_configs.odo_distance_conversion),
        (long)(x * rflex_configs.joy_rot_scale * rflex_configs.odo_angle_conversion), accel);
    RFLEX::joy_control = 5;
  } else if (JoystickWasOn) {
    // First report after the button was let go: stop once. Later reports without the button send
    // nothing, so they do not interfere with other velocity commands.
    JoystickWasOn = false;
    rflex_set_velocity(fd, 0, 0, accel);
    RFLEX::joy_control = 5;
  }
}

void parseSonarReport(unsigned char* buffer) {
  if (buffer[4] != SONAR_REPORT || !status.sonar_ranges || !status.sonar_history) return;
  int n = buffer[5];
  int depth = sonar_depth;
  // Each triple (index, range) lies within the frame: 3i + 11 <= n.
  for (int i = 0; 3 * i + 11 <= n && i <= 255 && i < rflex_configs.sonar_report_max; ++i) {
    int s = buffer[14 + 3 * i];
    int range = (int)convertBytes2UInt16(&buffer[15 + 3 * i]);
    // Checks the configured count and also the size allocated, as the configuration may have grown
    // since rflex_initialize.
    if (s >= rflex_configs.sonar_count || s >= sonar_places) continue;
    // Each sonar owns depth consecutive entries, newest first: with a depth of 4, sonar 3 has
    // entries 12 to 15.
    int* h = &status.sonar_history[s * depth];
    // Runs from the oldest entry down so that no value is overwritten before it has moved.
    for (int k = depth - 1; k > 0; --k) h[k] = h[k - 1];
    h[0] = range;
    // The reported range is the smallest of the kept readings, ignoring the -1 of empty places:
    // 900, 750 and -1 give 750.
    int smallest = -1;
    for (int k = 0; k < depth; ++k)
      if (h[k] >= 0 && (smallest < 0 || h[k] < smallest)) smallest = h[k];
    status.sonar_ranges[s] = smallest;
  }
}

void parseDioReport(unsigned char* buffer) {
  int n = buffer[5];
  if (buffer[4] != DIO_REPORT) return;
  // The 16-bit value ends at offset 12.
  if (n <= 6) {
    fprintf(stderr, "DIO Data Packet too small\n");
    return;
  }
  int address = buffer[10];
  unsigned int value = convertBytes2UInt16(&buffer[11]);

  if (address == rflex_configs.home_bearing_address) {
    if (status.home_bearing_found) return;
    // The first home report only records where the robot stood; a later one is needed to settle
    // the home bearing.
    if (!found_first) {
      first_home_bearing = status.bearing;
      found_first = true;
      return;
    }
    double conv = rflex_configs.odo_angle_conversion;
    // The conversion is in controller units per radian, so this is one full turn in those units.
    int turn = (int)(2 * M_PI * conv);
    // Moves the first bearing by one turn when the two lie more than about 45 degrees apart. With
    // 1000 units per radian, a first bearing of 100 and a current one of 6200 give -6100, so 100
    // becomes 6383.
    double d = first_home_bearing - status.bearing;
    if (d > 0.785 * conv)
      first_home_bearing -= turn;
    else if (d < -0.785 * conv)
      first_home_bearing += turn;
    // Reports within 0.01 radian of the first bearing are ignored. In the example 6383 and 6200
    // are 183 apart, more than 10, and the larger one, 6383, becomes home.
    if (fabs((double)first_home_bearing - status.bearing) > 0.01 * conv) {
      status.home_bearing =
          first_home_bearing > status.bearing ? first_home_bearing : status.bearing;
      status.home_bearing_found = 1;
      rflex_configs.home_bearing_pending = false;
      printf("Home bearing found %d\n", status.home_bearing);
    }
    return;
  }

  int first = rflex_configs.bumper_address;
  if (rflex_configs.bumper_style == 1) {
    if (address >= first && address < first + status.num_bumpers && status.bumper_values) {
      // In this style each bumper has its own address, and the low four bits are its value.
      status.bumper_values[address - first] = (char)(value & 0x0F);
      return;
    }
  } else {
    // Eight bumpers per address; a partial last group has its own address.
    int groups = (status.num_bumpers + 7) / 8;
    if (address >= first && address < first + groups && status.bumper_values) {
      fprintf(stderr, "(bump) address = 0x%02x ", address);
      for (int i = 0; i < 8; ++i) {
        int b = (address - first) * 8 + i;
        // The second address has fewer bumpers than bits when the count is no multiple of 8, so
        // surplus bits are skipped. The stored value is the bit itself, 8 for bit 3, not 1.
        if (b < status.num_bumpers) status.bumper_values[b] = (char)(value & (1u << i));
      }
      return;
    }
  }
  fprintf(stderr, "(dio) address = 0x%02x ", address);
}

void parseIrReport(unsigned char* buffer, unsigned int len) {
  int n = buffer[5];
  if (buffer[4] != IR_REPORT) return;
  if (n <= 0) {
    fprintf(stderr, "IR Data Packet too small\n");
    return;
  }
  // Allocated at the first infrared report. After a failed allocation num_ir stays 0, so the next
  // report tries again.
  if (status.num_ir == 0 && rflex_configs.ir_count > 0) {
    status.ir_values = (unsigned char*)calloc((size_t)rflex_configs.ir_count, 1);
    if (!status.ir_values)
      fprintf(stderr, "Error allocating ir range storage in rflex status\n");
    else
      status.num_ir = rflex_configs.ir_count;
  }
  if (!status.ir_values) return;
  // Data bytes only: the checksum and the end bytes are not readings.
  unsigned int end = 6u + (unsigned)n;
  if (end > len) end = len;
  int place = 0;
  for (int i = 0; i < rflex_configs.ir_bank_count && rflex_configs.ir_in_bank; ++i) {
    for (int j = 0; j < rflex_configs.ir_in_bank[i]; ++j) {
      if (place >= status.num_ir) return;
      // Each bank takes 13 bytes, the first starting at offset 11: with base bank 0, reading 2 of
      // bank 1 is at 11 + 13 + 2 = 26. Places beyond a short frame keep their older values.
      long at = 11L + 13L * (rflex_configs.ir_base_bank + i) + j;
      if (at < 0 || at >= (long)end) return;
      status.ir_values[place++] = buffer[at];
    }
  }
}

int parseBuffer(int fd, unsigned char* buffer, unsigned int len) {
  // A frame is at least its nine framing bytes, and its data must fit.
  if (len < 9) return 0;
  unsigned int n = buffer[5];
  if (n + 8 > len) return 0;
  // The checksum stands just before the closing ESC ETX, hence the third byte from the end.
  if (computeCRC(buffer + 2, (int)n + 4) != buffer[len - 3]) return 0;
  switch (buffer[2]) {
    case SYS_PORT: parseSysReport(buffer); break;
    case MOT_PORT: parseMotReport(buffer); break;
    case JSTK_PORT: parseJoyReport(fd, buffer); break;
    case SONAR_PORT: parseSonarReport(buffer); break;
    case DIO_PORT: parseDioReport(buffer); break;
    case IR_PORT: parseIrReport(buffer, len); break;
    default: break;
  }
  return 1;
}

int clear_incoming_data(int fd) {
  // Local on purpose: a nested call made while a joystick frame is handled gets its own buffer and
  // leaves this one intact.
  unsigned char buffer[RFLEX_ANSWER_BUFFER];
  int count = 0;
  // Stops at 32 waiting bytes or fewer, so a short frame can stay on the line until more arrives.
  // The -1 of a failed query ends the loop too.
  while (bytesWaiting(fd) > 32) {
    // Counts attempts, including those that yield no valid frame; to cmdSend any of them means
    // that the line is not yet quiet.
    ++count;
    int len = 0;
    if (waitForAnswer(fd, buffer, &len) == 1) parseBuffer(fd, buffer, (unsigned)len);
  }
  return count;
}

// Packs 14 data bytes: axis, three 32-bit values and direction. Axis 0 is translation and axis 1
// rotation, as in parseMotReport.
void AxisCommand(int fd, int axis, unsigned long speed, unsigned long acceleration,
                 unsigned long torque, int direction) {
  unsigned char data[14];
  convertUInt8((unsigned)axis, &data[0]);
  convertUInt32(speed, &data[1]);
  convertUInt32(acceleration, &data[5]);
  convertUInt32(torque, &data[9]);
  convertUInt8((unsigned)direction, &data[13]);
  cmdSend(fd, MOT_PORT, 0, MOT_AXIS_SET_DIR, 14, data);
}

void FreeStatusArrays() {
  free(status.sonar_ranges);
  free(status.sonar_history);
  free(status.lcd_image);
  free(status.bumper_values);
  free(status.ir_values);
  // Nulling the pointers makes the parsers and update functions skip the arrays. The counts are
  // left as they are, so the caller has to clear them.
  status.sonar_ranges = status.sonar_history = nullptr;
  status.lcd_image = nullptr;
  status.bumper_values = nullptr;
  status.ir_values = nullptr;
}

}  // namespace

void rflex_sonars_on(int fd) {
  unsigned char data[13];
  convertUInt32((unsigned long)rflex_configs.sonar_timing[0], &data[0]);
  convertUInt32((unsigned long)rflex_configs.sonar_timing[1], &data[4]);
  convertUInt32((unsigned long)rflex_configs.sonar_timing[2], &data[8]);
  convertUInt8(2, &data[12]);
  cmdSend(fd, SONAR_PORT, 4, SONAR_RUN, 13, data);
}

void rflex_sonars_off(int fd) {
  // Switching off uses the same opcode as switching on, with every data byte zero.
  unsigned char data[13] = {0};
  cmdSend(fd, SONAR_PORT, 4, SONAR_RUN, 13, data);
}

void rflex_digital_io_on(int fd, int period) {
  unsigned char data[4];
  convertUInt32((unsigned long)period, data);
  cmdSend(fd, DIO_PORT, 0, DIO_REPORTS_REQ, 4, data);
}

void rflex_digital_io_off(int fd) {
  unsigned char data[4] = {0};
  cmdSend(fd, DIO_PORT, 4, DIO_REPORTS_REQ, 4, data);
}

void rflex_ir_on(int fd) {
  unsigned char data[21];
  convertUInt32(0, &data[0]);
  convertUInt32(70, &data[4]);
  convertUInt32(10, &data[8]);
  convertUInt32(20, &data[12]);
  convertUInt32(150, &data[16]);
  convertUInt8(2, &data[20]);
  cmdSend(fd, IR_PORT, 0, IR_RUN, 21, data);
}

void rflex_ir_off(int fd) {
  unsigned char data[21] = {0};
  cmdSend(fd, IR_PORT, 0, IR_RUN, 21, data);
}

// Without data the null pointer is never read, since cmdSend copies only when n is above 0.
void rflex_brake_on(int fd) { cmdSend(fd, MOT_PORT, 0, MOT_BRAKE_SET, 0, nullptr); }

void rflex_brake_off(int fd) { cmdSend(fd, MOT_PORT, 0, MOT_BRAKE_RELEASE, 0, nullptr); }

void rflex_motion_set_defaults(int fd) { cmdSend(fd, MOT_PORT, 0, MOT_SET_DEFAULTS, 0, nullptr); }

void rflex_odometry_on(int fd, long period) {
  unsigned char data[8];
  convertUInt32((unsigned long)period, &data[0]);
  convertUInt32(3, &data[4]);
  cmdSend(fd, MOT_PORT, 0, MOT_SYSTEM_REPORT_REQ, 8, data);
}

void rflex_odometry_off(int fd) {
  unsigned char data[8] = {0};
  cmdSend(fd, MOT_PORT, 0, MOT_SYSTEM_REPORT_REQ, 8, data);
}

// Speed and direction travel separately: -300 goes out as 300 with direction 0. A rotational speed
// holding 0x1B in its second byte moves to the nearer neighbour: 0x1B20 becomes 0x1AFF and 0x1B90
// becomes 0x1C00.
void rflex_set_velocity(int fd, long trans_velocity, long rot_velocity, long acceleration) {
  unsigned long utrans = (unsigned long)labs(trans_velocity);
  unsigned long urot = (unsigned long)labs(rot_velocity);
  // The controller reads 0x1B as a frame start: keep it out of the
  // rotational speed.
  if (((urot >> 8) & 0xFF) == 0x1B)
    urot = (urot & ~0xFFFFUL) | ((urot & 0xFF) > 0x7F ? 0x1C00UL : 0x1AFFUL);
  if (((urot >> 24) & 0xFF) == 0x1B) {
    if (((urot >> 16) & 0xFF) > 0x7F)
      urot = (urot & 0x00FFFFFFUL) | 0x1C000000UL;
    else
      urot = (urot & 0xFFFFUL) | 0x1AFF0000UL;
  }
  // Two frames, each waiting for a quiet line, so the translation is commanded slightly before the
  // rotation.
  AxisCommand(fd, 0, utrans, (unsigned long)acceleration, 30000, trans_velocity >= 0 ? 1 : 0);
  AxisCommand(fd, 1, urot, 100000, 35000, rot_velocity >= 0 ? 1 : 0);
}

// The deceleration applies to the translation only; the rotation keeps the fixed acceleration set
// in rflex_set_velocity.
void rflex_stop_robot(int fd, int deceleration) { rflex_set_velocity(fd, 0, 0, deceleration); }

// Returns 0 with *fd set, or -1 with *fd untouched. Odometry and digital input reports are
// requested here; sonar and infrared have their own calls.
int rflex_open_connection(char* device, int* fd) {
  RFLEX_Device dev;
  memset(&dev, 0, sizeof dev);
  snprintf(dev.port_name, sizeof dev.port_name, "%s", device);
  dev.baud_rate = 115200;
  dev.parity = N;
  dev.data_bits = 8;
  dev.stop_bits = 1;
  dev.hardware_flow = 0;
  dev.software_flow = 0;
  printf("trying port %s\n", dev.port_name);
  if (DEVICE_connect_port(&dev) < 0) {
    fprintf(stderr, "Can't open device %s\n", dev.port_name);
    return -1;
  }
  *fd = dev.fd;
  rflex_odometry_on(*fd, 100000);
  rflex_digital_io_on(*fd, 100000);
  rflex_motion_set_defaults(*fd);
  return 0;
}

int rflex_close_connection(int* fd) {
  assert(fd);
  // A second close ends here, because the first one leaves -1 in *fd.
  if (*fd < 0) return -1;
  rflex_motion_set_defaults(*fd);
  rflex_odometry_off(*fd);
  rflex_digital_io_off(*fd);
  rflex_sonars_off(*fd);
  rflex_ir_off(*fd);
  printf("Closing rflex serial port\n");
  // Comes last, as the commands that switch the reports off still need the open port.
  close(*fd);
  *fd = -1;
  return 0;
}

// Call it after rflex_configs is filled and again when the sonar or bumper counts change. It
// empties the sonar history, and the last two parameters are ignored.
void rflex_initialize(int fd, int trans_acceleration, int rot_acceleration, int, int) {
  AxisCommand(fd, 0, 0, (unsigned long)trans_acceleration, 0, 0);
  AxisCommand(fd, 1, 0, (unsigned long)rot_acceleration, 0, 0);

  // A repeated initialisation replaces the arrays: the old ones go.
  free(status.sonar_ranges);
  free(status.sonar_history);
  free(status.lcd_image);
  status.sonar_ranges = status.sonar_history = nullptr;
  status.lcd_image = nullptr;
  // A negative count is taken as 0, so the sizes below cannot wrap to huge values.
  sonar_places = rflex_configs.sonar_count > 0 ? rflex_configs.sonar_count : 0;
  sonar_depth = rflex_configs.sonar_echo_depth > 0 ? rflex_configs.sonar_echo_depth : 0;
  if (sonar_places > 0) {
    status.sonar_ranges = (int*)malloc(sizeof(int) * (size_t)sonar_places);
    if (status.sonar_ranges)
      for (int i = 0; i < sonar_places; ++i) status.sonar_ranges[i] = -1;
  }
  if (sonar_places > 0 && sonar_depth > 0) {
    size_t places = (size_t)sonar_places * (size_t)sonar_depth;
    status.sonar_history = (int*)malloc(sizeof(int) * places);
    // Places no reading has filled yet hold -1 and take no part in the
    // minimum.
    if (status.sonar_history)
      for (size_t i = 0; i < places; ++i) status.sonar_history[i] = -1;
  }
  // The two sonar arrays exist together or not at all, because parseSonarReport needs both.
  // Without them rflex_update_sonar reports -1 for each sonar.
  if (!status.sonar_ranges || !status.sonar_history) {
    free(status.sonar_ranges);
    free(status.sonar_history);
    status.sonar_ranges = status.sonar_history = nullptr;
  }
  status.lcd_image = (unsigned char*)calloc((size_t)(kLcdWidth * kLcdHeight), 1);
  if (status.lcd_image) {
    status.lcd_width = kLcdWidth;
    status.lcd_height = kLcdHeight;
  }
  // Unlike the sonar arrays, the bumper values survive a repeated call while the count stays the
  // same.
  if (status.num_bumpers != rflex_configs.bumper_count) {
    // At least one byte is requested, as calloc may return null for size 0 and that would look
    // like a failure. On a real failure the old array and count stay in place.
    char* b = (char*)calloc(rflex_configs.bumper_count ? rflex_configs.bumper_count : 1, 1);
    if (b) {
      free(status.bumper_values);
      status.bumper_values = b;
      status.num_bumpers = rflex_configs.bumper_count;
    }
  }
  // Lets parseDioReport take home reports into account again.
  status.home_bearing_found = 0;
}

// Once home is known the bearing is given relative to it: 500 with home at 200 gives 300. Before
// that it is the controller's own value.
void rflex_update_status(int fd, int* distance, int* bearing, int* trans_velocity,
                         int* rot_velocity) {
  clear_incoming_data(fd);
  *distance = status.distance;
  *bearing = status.home_bearing_found ? status.bearing - status.home_bearing : status.bearing;
  *trans_velocity = status.trans_velocity;
  *rot_velocity = status.rot_velocity;
}

// Packs the banks without gaps: with a stride of 16 and eight sonars in bank 0, sonar 3 of bank 1
// is read from place 19 and written to ranges[11].
int rflex_update_sonar(int fd, int count, int* ranges) {
  clear_incoming_data(fd);
  int place = 0;
  for (int b = 0; b < rflex_configs.sonar_bank_count && rflex_configs.sonars_in_bank; ++b) {
    for (int j = 0; j < rflex_configs.sonars_in_bank[b]; ++j) {
      if (place >= count) return 0;
      int s = b * rflex_configs.sonar_bank_stride + j;
      // Only places the status holds.
      int r = (status.sonar_ranges && s >= 0 && s < sonar_places) ? status.sonar_ranges[s] : -1;
      // Only an upper limit, so the -1 of a sonar without a reading passes through.
      if (r > rflex_configs.sonar_max_range) r = rflex_configs.sonar_max_range;
      ranges[place++] = r;
    }
  }
  // The entries up to place have been filled even though the call returns -1; the others are left
  // untouched.
  if (place < count) {
    fprintf(stderr, "Requested %d sonar only %d supported\n", count, place);
    return -1;
  }
  return 0;
}

void rflex_update_bumpers(int fd, int count, char* values) {
  clear_incoming_data(fd);
  if (count > status.num_bumpers) {
    fprintf(stderr, "Requested more bumpers than available.\n");
    // Entries past the available count stay as the caller left them.
    count = status.num_bumpers;
  }
  if (count > 0 && status.bumper_values) memcpy(values, status.bumper_values, (size_t)count);
}

void rflex_update_ir(int fd, int count, unsigned char* values) {
  clear_incoming_data(fd);
  // num_ir is 0 until the first infrared report arrives, so until then nothing is copied.
  if (count > status.num_ir) count = status.num_ir;
  if (count > 0 && status.ir_values) memcpy(values, status.ir_values, (size_t)count);
}

// Asks for a fresh status and relies on cmdSend to read the reply while it waits for quiet. If
// none arrives in time, the older values are returned.
void rflex_update_system(int fd, int* battery, int* brake) {
  cmdSend(fd, SYS_PORT, 0, SYS_STATUS, 0, nullptr);
  if (rflex_configs.use_joystick) cmdSend(fd, JSTK_PORT, 0, JSTK_GET_STATE, 0, nullptr);
  clear_incoming_data(fd);
  *battery = status.voltage;
  *brake = status.brake_on ? 1 : 0;
}

int rflex_parse_frame_for_test(int fd, unsigned char* frame, unsigned int len) {
  return parseBuffer(fd, frame, len);
}

void rflex_reset_for_test() {
  // Has to come before the memset, which would otherwise wipe the only pointers to the arrays.
  FreeStatusArrays();
  memset(&status, 0, sizeof status);
  JoystickWasOn = false;
  found_first = false;
  first_home_bearing = 0;
  sonar_places = sonar_depth = 0;
  memset(cmd, 0, sizeof cmd);
}
