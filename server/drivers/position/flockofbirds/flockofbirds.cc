// The Flock of Birds protocol (opening, commands, the record decoder) and
// the driver's cycle.
#include "flockofbirds.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "pause.h"

namespace {

// Talks to the tracker over a serial line and publishes its pose. Opening polls one record and
// then reads the position scale; streaming is started last, because other commands are refused
// while it runs. On each cycle of the worker ProcessData feeds the waiting bytes to Decode, which
// keeps a half-built record between calls and replaces the values behind GetPosition once the
// sixth word is complete. Main converts those values, and reverses the sign of the position when y
// or z jumps through zero.
const unsigned char kReport = 0x59;   // "Y": position and angles
const unsigned char kPoint = 0x42;    // "B": one record; ends the stream
const unsigned char kStream = 0x40;
const unsigned char kExamine = 0x4F;  // "O"
const unsigned char kScaling = 3;

// How long the tracker gets to answer.
const double kAnswerTime = 1.0;

}  // namespace

FlockOfBirdsSerial::FlockOfBirdsSerial(const char* port, speed_t speed) {
  SerialSettings s;
  s.speed = speed;
  s.ignore_parity_errors = true;
  s.vmin = 0;
  s.vtime = 0;
  if (line_.Open(port, s) != 0) {
    if (errno == EINVAL)
      fprintf(stderr, "Failed to set serial baud rate: %d\n", (int)speed);
    else
      fprintf(stderr, "Could not open serial device %s\n", port);
    return;
  }
  // Input and output already queued are dropped, so that old bytes are not taken for the record
  // asked for below.
  line_.Flush(TCIOFLUSH);
  // The tracker reports one record; at least one word of it must come, and
  // the rest is awaited so that it is not taken for the scaling answer.
  if (WriteCommand(kReport) == 0 && WriteCommand(kPoint) == 0) {
    int words = 0;
    double end = dravex_monotonic_seconds() + kAnswerTime;
    // done_ starts out true, so the word count is needed as well to tell a finished record from
    // none at all. If time runs out after some words have come, opening still goes on to the
    // scaling.
    while (!(words > 0 && done_) && line_.IsOpen()) {
      double left = end - dravex_monotonic_seconds();
      if (left <= 0 || SerialLine::WaitInput(line_.fd(), left) <= 0) break;
      int n = ProcessData();
      if (n > 0) words += n;
    }
    if (words > 0) {
      // A failed scaling query sets range_ to -1 but need not close the port, which is why
      // MainSetup checks both Open and Range.
      range_ = GetRange();
      return;
    }
  }
  fprintf(stderr, "Failed to initialise the FlockOfBirds Serial Port %s\n", port);
  GiveUp();
}

FlockOfBirdsSerial::~FlockOfBirdsSerial() { line_.Close(); }

int FlockOfBirdsSerial::GiveUp() {
  line_.Close();
  return -1;
}

// The command byte goes out before the extra bytes, under the mutex that ProcessData also takes. A
// refusal while streaming leaves the port open; a failed write closes it.
int FlockOfBirdsSerial::WriteCommand(unsigned char command, int count, const unsigned char* extra) {
  if (!line_.IsOpen()) return -1;
  last_command_ = command;
  if (streaming_) {
    fprintf(stderr,
            "Warning, Extra processing is needed to write commands when in stream mode...aborting\n");
    return -1;
  }
  std::lock_guard<std::mutex> l(mutex_);
  if (line_.WriteAll(&command, 1) != 0 ||
      (count > 0 && line_.WriteAll(extra, (size_t)count) != 0)) {
    int err = errno;
    fprintf(stderr, "Error writing to FOB (%d - %s), disabling\n", err, strerror(err));
    return GiveUp();
  }
  return 0;
}

int FlockOfBirdsSerial::ReadShorts(int count, short* words) {
  for (int i = 0; i < count; ++i) {
    unsigned char b[2];
    if (line_.WaitReadWithin(b, 2, kAnswerTime) != 2) return -1;
    // The low byte comes first: 01 00 gives 1, which GetRange turns into 1828.8.
    words[i] = (short)(b[0] | b[1] << 8);
  }
  return 0;
}

double FlockOfBirdsSerial::GetRange() {
  if (WriteCommand(kExamine) != 0 || WriteCommand(kScaling) != 0) return -1;
  short word;
  if (ReadShorts(1, &word) != 0) return -1;
  return word == 0 ? 914.4 : 1828.8;
}

int FlockOfBirdsSerial::StartStream() {
  int r = WriteCommand(kStream);
  // Set only after the write, since WriteCommand refuses once the flag is up; StopStream clears it
  // first for the same reason.
  if (r == 0) streaming_ = true;
  return r;
}

int FlockOfBirdsSerial::StopStream() {
  streaming_ = false;
  return WriteCommand(kPoint);
}

const double* FlockOfBirdsSerial::GetPosition() {
  std::lock_guard<std::mutex> l(mutex_);
  // The copy keeps a caller from reading values_ while a record is being stored. The pointer
  // returned is to the one snapshot_, so the next call overwrites what it shows.
  memcpy(snapshot_, values_, sizeof snapshot_);
  return snapshot_;
}

void FlockOfBirdsSerial::Decode(unsigned char b, int* words) {
  if (done_ && !(b & 0x80)) return;  // outside a record
  if (b & 0x80) {
    // A record starts, whatever was under way.
    done_ = false;
    next_value_ = 0;
    first_byte_ = true;
    b &= 0x7F;
  }
  if (first_byte_) {
    // The first byte of a word carries bits 2 to 8. The two lowest bits are not sent and stay
    // zero.
    data_[next_value_] = (int16_t)(b << 2);
    first_byte_ = false;
    return;
  }
  // The second byte carries bits 9 to 15, the sign included. FF 3F becomes 7F after the mask, then
  // 0x01FC | 0x7E00 = 0x7FFC, or 32764.
  data_[next_value_] = (int16_t)(uint16_t)((uint16_t)data_[next_value_] | (uint16_t)(b << 9));
  first_byte_ = true;
  ++next_value_;
  // Words are counted even when their record is broken off later, so a positive count does not
  // mean that values_ has changed.
  ++*words;
  if (next_value_ == 6) {
    done_ = true;
    for (int i = 0; i < 3; ++i) values_[i] = range_ * data_[i] / 32767.0;
    for (int i = 3; i < 6; ++i) values_[i] = data_[i] * 180.0 / 32767.0;
  }
}

int FlockOfBirdsSerial::ProcessData() {
  if (!line_.IsOpen()) return -1;
  std::lock_guard<std::mutex> l(mutex_);
  if (data_mode_ != 0) {
    fprintf(stderr, "Unknown Data mode\n");
    line_.Flush(TCIFLUSH);
    return 0;
  }
  int words = 0;
  unsigned char buf[256];
  for (;;) {
    // The zero timeout takes only what is already there; the loop ends when the line has nothing
    // more or is lost.
    ssize_t n = line_.Read(buf, sizeof buf, 0);
    if (n == SerialLine::kTimeout) break;
    if (n == SerialLine::kLost) {
      int err = errno ? errno : EIO;
      fprintf(stderr, "FlockOfBirds: error reading data (%d - %s)\n", err, strerror(err));
      break;
    }
    for (ssize_t i = 0; i < n; ++i) Decode(buf[i], &words);
  }
  return words;
}

FlockOfBirds_Device::FlockOfBirds_Device(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_POSITION3D_CODE) {
  port_ = cf->ReadString(section, "port", "/dev/ttyS0");
  // This is handed on as a termios speed code, not as a number of bits per second.
  baudrate_ = cf->ReadInt(section, "baudrate", 4098);
  int v = cf->ReadInt(section, "voidsize", 50);
  voidsize_ = v < 0 ? 0 : (unsigned)v;
}

FlockOfBirds_Device::~FlockOfBirds_Device() { delete serial_; }

Driver* FlockOfBirds_Init(ConfigFile* cf, int section) { return new FlockOfBirds_Device(cf, section); }

void flockofbirds_Register(DriverTable* table) { table->AddDriver("flockofbirds", FlockOfBirds_Init); }

int FlockOfBirds_Device::ProcessMessage(QueuePointer&, dravex_msghdr_t*, void*) { return -1; }

int FlockOfBirds_Device::MainSetup() {
  printf("FOB connection initializing (%s)...", port_.c_str());
  fflush(stdout);
  delete serial_;
  // Released at once when the set-up does not get through (a failure or a
  // stop of the worker).
  struct ReleaseUnlessDone {
    // A reference to the member, so the guard also releases the object that is assigned after the
    // guard was made.
    FlockOfBirdsSerial*& serial;
    bool done = false;
    ~ReleaseUnlessDone() {
      if (!done) {
        delete serial;
        serial = nullptr;
      }
    }
  } guard{serial_};
  serial_ = new FlockOfBirdsSerial(port_.c_str(), (speed_t)baudrate_);
  // The scale must be known before the stream starts; a Range of -1 stops the set-up here.
  if (serial_->Open() && serial_->Range() > 0 && serial_->StartStream() == 0) {
    puts("Success");
    fflush(stdout);
    guard.done = true;
    return 0;
  }
  puts("Failed");
  fflush(stdout);
  return -1;
}

void FlockOfBirds_Device::Main() {
  int sign = 1;
  serial_->ProcessData();
  double previous[6];
  memcpy(previous, serial_->GetPosition(), sizeof previous);
  for (;;) {
    ProcessMessages();
    if (serial_->ProcessData() > 0) {
      const double* p = serial_->GetPosition();
      // A jump of y or z through zero far from the centre: the tracker has
      // changed hemisphere.
      bool flip_y = fabs(p[1]) > voidsize_ && p[1] * previous[1] < 0;
      bool flip_z = fabs(p[2]) > voidsize_ && p[2] * previous[2] < 0;
      if (flip_y || flip_z) sign = -sign;
      // Kept for every record, flipped or not, and copied because p points into the snapshot that
      // the next GetPosition rewrites.
      memcpy(previous, p, sizeof previous);
      dravex_position3d_data_t data{};
      data.pos.x = sign * p[0] / 1000.0;
      data.pos.y = sign * p[1] / 1000.0;
      data.pos.z = -sign * p[2] / 1000.0;
      data.pos.roll = p[3] * M_PI / 180.0;
      data.pos.pitch = p[4] * M_PI / 180.0;
      data.pos.yaw = p[5] * M_PI / 180.0;
      Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_POSITION3D_DATA_STATE, &data, sizeof data);
    }
    PauseProcessing(this, 0.01);
  }
}

void FlockOfBirds_Device::MainQuit() {
  puts("FlockOfBirds_Device::Shutdown");
  fflush(stdout);
  // The stop command needs the open port, so it goes out before the delete.
  if (serial_) serial_->StopStream();
  delete serial_;
  serial_ = nullptr;
}
