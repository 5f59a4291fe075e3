// The 3DM-G's serial queries and the driver's loop.
#include "microstrain3dmg.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/globals.h"
#include "pause.h"

namespace {

// Turns one-byte commands on a serial line into orientation records. Each query method hands its
// command and a buffer of the exact reply size to Transact, then decodes big-endian 16-bit words
// that start after the reply's first byte. MainSetup opens the line and must succeed before Main
// runs its cycle of GetStabEuler and Publish. The queries share line_, so one exchange has to end
// before the next begins.
const double kTimerTick = 0.0065536;  // s

// The high byte comes first; the narrowing to 16 bits gives the sign, so C0 00 becomes -16384 and
// not 49152.
int16_t Signed(const unsigned char* b) { return (int16_t)(uint16_t)(b[0] << 8 | b[1]); }
unsigned Unsigned(const unsigned char* b) { return (unsigned)(b[0] << 8 | b[1]); }

}  // namespace

MicroStrain3DMG::MicroStrain3DMG(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_POSITION3D_CODE) {
  port_ = cf->ReadString(section, "port", "/dev/ttyS1");
}

MicroStrain3DMG::~MicroStrain3DMG() = default;

Driver* MicroStrain3DMG_Init(ConfigFile* cf, int section) { return new MicroStrain3DMG(cf, section); }

void microstrain_Register(DriverTable* table) {
  table->AddDriver("microstrain3dmg", MicroStrain3DMG_Init);
}

// No command or request is supported, so each message that reaches the driver is refused.
int MicroStrain3DMG::ProcessMessage(QueuePointer&, dravex_msghdr_t*, void*) { return -1; }

int MicroStrain3DMG::MainSetup() {
  printf("IMU initialising (%s)\n", port_.c_str());
  fflush(stdout);
  return OpenPort();
}

int MicroStrain3DMG::OpenPort() {
  SerialSettings s;
  s.speed = B38400;
  if (line_.Open(port_.c_str(), s) != 0) {
    // errno is saved at once, because later calls may overwrite it before the message is built.
    int err = errno;
    if (err == ENOTTY)
      DRAVEX_ERROR("error   : Unable to get serial port attributes\n");
    else
      DRAVEX_ERROR("error   : unable to open serial port [%s]; [%s]\n", port_.c_str(), strerror(err));
    return -1;
  }
  // A stop of the worker while the sensor is asked still closes the line.
  SerialLineGuard guard(line_);
  line_.Flush(TCIOFLUSH);
  printf("getting version...");
  fflush(stdout);
  char firmware[32];
  // An open port does not prove that a sensor is there; only an answered version query lets the
  // setup succeed.
  if (GetFirmware(firmware, sizeof firmware) != 0) return -1;
  printf("opened %s\n", firmware);
  fflush(stdout);
  // Until this call an early return lets the guard close the line; from here it stays open for the
  // worker.
  guard.Keep();
  return 0;
}

void MicroStrain3DMG::ClosePort() { line_.Close(); }

int MicroStrain3DMG::Transact(const unsigned char* cmd, int cmd_len, unsigned char* reply,
                              int reply_len) {
  // Bytes left over from an exchange that failed would otherwise be taken as the start of this
  // reply.
  line_.Flush(TCIOFLUSH);
  if (line_.WriteAll(cmd, (size_t)cmd_len) != 0) {
    DRAVEX_ERROR("error   : error writing to IMU [%s]\n", strerror(errno));
    return -1;
  }
  line_.Drain();
  int got = 0;
  // A serial read may bring only part of the reply, so the parts are gathered until the full
  // length is there.
  while (got < reply_len) {
    // Each read waits at most a second; one that brings nothing fails the
    // exchange.
    ssize_t n = line_.WaitRead(reply + got, (size_t)(reply_len - got), 1.0);
    if (n <= 0) {
      DRAVEX_ERROR("error   : error reading from IMU [%s]\n",
                   strerror(n == SerialLine::kTimeout ? ETIMEDOUT : EIO));
      return -1;
    }
    got += (int)n;
  }
  return reply_len;
}

int MicroStrain3DMG::GetFirmware(char* firmware, int len) {
  const unsigned char cmd = 0xF0;
  unsigned char reply[5];
  if (Transact(&cmd, 1, reply, sizeof reply) < 0) return -1;
  unsigned v = Unsigned(reply + 1);
  // 1234 prints as 1.2.34, and the last part keeps its leading zero: 3007 prints as 3.0.07.
  snprintf(firmware, (size_t)len, "3DM-G Firmware %d.%d.%02d", v / 1000, (v % 1000) / 100, v % 100);
  return 0;
}

int MicroStrain3DMG::GetStabEuler(double* time, double euler[3]) {
  const unsigned char cmd = 0x0E;
  unsigned char reply[11];
  if (Transact(&cmd, 1, reply, sizeof reply) < 0) return -1;
  // 65536 counts are a full turn, so 0x4000 gives pi/2 and 0x8000 gives -pi; pi itself is never
  // reached.
  for (int i = 0; i < 3; ++i) euler[i] = Signed(reply + 1 + 2 * i) * 2 * M_PI / 65536.0;
  *time = Unsigned(reply + 9) * kTimerTick;
  return 0;
}

int MicroStrain3DMG::GetStabQ(double* time, double q[4]) {
  const unsigned char cmd = 0x05;
  unsigned char reply[13];
  if (Transact(&cmd, 1, reply, sizeof reply) < 0) return -1;
  // 8192 counts are 1.0: 0x2000 gives 1.0 and 0xE000 gives -1.0.
  for (int i = 0; i < 4; ++i) q[i] = Signed(reply + 1 + 2 * i) / 8192.0;
  *time = Unsigned(reply + 9) * kTimerTick;
  return 0;
}

int MicroStrain3DMG::GetStabV(double* time, double accel[3], double angvel[3]) {
  const unsigned char cmd = 0x02;
  unsigned char reply[23];
  if (Transact(&cmd, 1, reply, sizeof reply) < 0) return -1;
  for (int i = 0; i < 3; ++i) {
    // Acceleration sits in bytes 7 to 12 and 8192 counts are 9.81, so 4096 gives 4.905.
    accel[i] = Signed(reply + 7 + 2 * i) / 8192.0 * 9.81;
    angvel[i] = Signed(reply + 13 + 2 * i) / 3435.9738368;
  }
  *time = Unsigned(reply + 19) * kTimerTick;
  return 0;
}

int MicroStrain3DMG::GetStabM(int m[3][3]) {
  const unsigned char cmd = 0x0B;
  unsigned char reply[23];
  if (Transact(&cmd, 1, reply, sizeof reply) < 0) return -1;
  for (int k = 0; k < 9; ++k) {
    // The words fill m column by column: word 1 goes to m[1][0] and word 3 to m[0][1]. Each
    // printed line is therefore one column of m.
    m[k % 3][k / 3] = (int)Unsigned(reply + 1 + 2 * k);
    printf("%+6d ", m[k % 3][k / 3]);
    if (k % 3 == 2) printf("\n");
  }
  return 0;
}

void MicroStrain3DMG::Main() {
  for (;;) {
    TestCancel();
    ProcessMessages();
    double now = 0;
    // The stamp is taken before the query, so it marks when the angles were asked for and comes
    // from the server's clock, not the sensor's timer.
    GlobalTime->GetTimeDouble(&now);
    double time, euler[3];
    if (GetStabEuler(&time, euler) != 0) {
      // Nothing new to publish; the sensor gets a second before the next try.
      PauseProcessing(this, 1.0);
      continue;
    }
    dravex_position3d_data_t data{};
    data.pos.roll = euler[0];
    data.pos.pitch = euler[1];
    data.pos.yaw = euler[2];
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION3D_DATA_STATE, &data, sizeof data,
            &now);
  }
}

void MicroStrain3DMG::MainQuit() { line_.Close(); }
