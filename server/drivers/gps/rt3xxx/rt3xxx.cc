// The RT3xxx navigation packets and their socket.
#include "rt3xxx.h"

#include <errno.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "pause.h"

namespace {

const double kDegreesPerRadian = 57.29577951308232;
const double kFixedPoint = 1e7;  // degrees to the record's fixed point

// The bytes are joined low byte first, whatever the host's byte order or the pointer's alignment:
// 01 02 00 00 gives 513. Each byte is widened before its shift, as a top byte of 128 or more
// shifted by 24 would overflow a signed int.
uint32_t U32(const uint8_t* b) {
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

double F64(const uint8_t* b) {
  uint64_t v = (uint64_t)U32(b) | (uint64_t)U32(b + 4) << 32;
  double d;
  // Copying the bits avoids reading through a misaligned or wrongly typed pointer.
  memcpy(&d, &v, sizeof d);
  return d;
}

float F32(const uint8_t* b) {
  uint32_t v = U32(b);
  float f;
  memcpy(&f, &v, sizeof f);
  return f;
}

// Truncated toward zero; a value the record cannot hold (a broken packet)
// is held at its limits, and one that is no number gives 0.
int32_t Fixed(double v) {
  if (isnan(v)) return 0;
  v = trunc(v);
  // Both limits are tested before the cast, because converting a double outside the int32_t range
  // is undefined; infinities end here too.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

}  // namespace

rt3xxx::rt3xxx(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN) {
  if (cf->ReadDeviceAddr(&gps_addr_, section, "provides", DRAVEX_GPS_CODE, -1, NULL) == 0) {
    if (AddInterface(gps_addr_) != 0) {
      DRAVEX_ERROR("error   : Error adding GPS interface.\n");
      SetError(-1);
    }
  }
}

rt3xxx::~rt3xxx() {
  if (sock_ >= 0) close(sock_);
}

Driver* rt3xxx_Init(ConfigFile* cf, int section) { return new rt3xxx(cf, section); }

void rt3xxx_Register(DriverTable* table) { table->AddDriver("rt3xxx", rt3xxx_Init); }

// Nothing is handled: requests are refused rather than left unanswered.
int rt3xxx::ProcessMessage(QueuePointer&, dravex_msghdr_t*, void*) { return -1; }

int rt3xxx::MainSetup() {
  DRAVEX_MSG(1, "rt3xxx setting up.\n");
  sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock_ < 0) {
    DRAVEX_ERROR("error   : rt3xxx: failed to get socket.\n");
    return -1;
  }
  struct sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(kPort);
  if (bind(sock_, (struct sockaddr*)&addr, sizeof addr) != 0) {
    DRAVEX_ERROR("error   : rt3xxx: failed to bind socket.\n");
    close(sock_);
    // Resetting the descriptor keeps the destructor from closing the same number again, when it
    // may already belong to something else.
    sock_ = -1;
    return -1;
  }
  int on = 1;
  if (setsockopt(sock_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    DRAVEX_ERROR("error   : rt3xxx: failed to set broadcast flag.\n");
    close(sock_);
    sock_ = -1;
    return -1;
  }
  DRAVEX_MSG(1, "rt3xxx driver ready.\n");
  return 0;
}

void rt3xxx::MainQuit() {
  DRAVEX_MSG(1, "Shutting rt3xxx driver down.\n");
  if (sock_ >= 0) close(sock_);
  sock_ = -1;
  DRAVEX_MSG(1, "rt3xxx driver has been shutdown.\n");
}

void rt3xxx::Main() {
  for (;;) {
    TestCancel();
    ProcessMessages();
    int r = ProcessPacket();
    // Refused packets (-2, -3) also lead to a publication, of the record as it stood before them.
    // A result of 1 goes straight round the loop, since the wait has already taken place in
    // ProcessPacket.
    if (r == 0 || r == -2 || r == -3) {
      PublishGPSData();
    } else if (r < 0) {
      // No datagram: nothing to publish, and a socket in error is not
      // asked again at once.
      PauseProcessing(this, 0.1);
    }
  }
}

int rt3xxx::ProcessPacket() {
  // The one-second limit lets Main get back to its cancellation test and message queue even when
  // the unit is silent.
  int ready = WaitForFd(sock_, POLLIN, 1.0);
  if (ready == 0) return 1;
  if (ready < 0) return -1;
  // Up to 127 bytes are taken, so a datagram longer than 72 still shows a wrong length instead of
  // being cut to a valid one.
  ssize_t n = recv(sock_, buffer_, sizeof buffer_ - 1, MSG_DONTWAIT);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 1 : -1;
  return DecodePacket(buffer_, (size_t)n);
}

// The length is checked first, which makes every fixed offset below valid. Any return before the
// time is stored leaves the record untouched.
int rt3xxx::DecodePacket(const uint8_t* p, size_t len) {
  if (len != kPacketSize) {
    DRAVEX_MSG(2, "Received packet of the wrong size.\n");
    return -2;
  }
  if (p[71] != 0xE7) {
    DRAVEX_MSG(2, "Failed to locate the sync character.\n");
    return -3;
  }
  switch (p[20]) {
    case 0: DRAVEX_MSG(2, "Init state: 0. All quantities invalid.\n"); return 0;
    case 1: DRAVEX_MSG(2, "Init state: 1. IMU measurements only.\n"); return 0;
    case 2: DRAVEX_MSG(2, "Init state: 2. Initialization mode.\n"); return 0;
    case 3: DRAVEX_MSG(2, "Init state: 3. Acquiring lock.\n"); return 0;
    case 4: break;
    default: return 0;
  }
  unsigned ms = (unsigned)p[0] | (unsigned)p[1] << 8;
  // The minutes of the last earlier channel-0 packet: this packet's status
  // channel is read after.
  gps_data_.time_sec = gps_time_minutes_ * 60 + ms / 1000;
  // The packet counts milliseconds within the minute: 12345 gives 12 s and 345000 us.
  gps_data_.time_usec = (ms % 1000) * 1000;
  // Radians become degrees times 1e7: 0.9 rad is about 51.5662016 degrees, stored as 515662015
  // after truncation.
  gps_data_.latitude = Fixed(F64(p + 22) * kDegreesPerRadian * kFixedPoint);
  gps_data_.longitude = Fixed(F64(p + 30) * kDegreesPerRadian * kFixedPoint);
  gps_data_.altitude = Fixed((double)F32(p + 38) * 1000.0);
  // Byte 61 selects what the bytes from 62 on mean; for values other than 0 and 48 the fields set
  // below keep their earlier contents.
  if (p[61] == 0) {
    gps_time_minutes_ = U32(p + 62);
    gps_data_.num_sats = p[66];
    unsigned mode = p[67];
    gps_data_.quality = mode <= 1 ? 0 : (mode <= 6 ? 1 : 2);
  } else if (p[61] == 48) {
    gps_data_.hdop = (uint32_t)p[64] * 10;
  }
  return 0;
}

void rt3xxx::PublishGPSData() {
  Publish(gps_addr_, DRAVEX_MSGTYPE_DATA, DRAVEX_GPS_DATA_STATE, &gps_data_, sizeof gps_data_);
}
