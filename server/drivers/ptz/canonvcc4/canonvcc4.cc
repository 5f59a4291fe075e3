// The VC-C4's packets, its answers and the driver's set-up and loop.
#include "canonvcc4.h"

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "pause.h"

namespace {

// Packets sent run from FF to EF; the head's answers run from FE to the same EF.
const unsigned char kStart = 0xFF, kEnd = 0xEF, kAnswerStart = 0xFE;
// Pan and tilt travel as unsigned counts of 0.1125 degrees around 32768 (0x8000), so an angle
// below zero is a count below 0x8000 and no sign is ever sent.
const double kDegreesPerCount = 0.1125;
const int kCentre = 32768;

// A pause outside the worker's loop (set-up and shutdown): a stopping point
// in the set-up, a plain wait in the cleanup.
void Pause(double seconds) {
  ThreadedDriver::WorkerWait(seconds, [](double slice) {
    std::this_thread::sleep_for(std::chrono::duration<double>(slice));
    return false;
  });
}

// The packet's header: FF 30 30 00 and the command code.
int Header(unsigned char* p, unsigned char code) {
  p[0] = kStart;
  p[1] = 0x30;
  p[2] = 0x30;
  p[3] = 0x00;
  p[4] = code;
  return 5;
}

// Four upper-case hexadecimal digits, most significant first.
int Digits(unsigned char* p, unsigned value) {
  // The shift runs 12, 8, 4, 0, so just the low 16 bits of value are written: 32501 (0x7EF5)
  // becomes the characters 7EF5.
  static const char hex[] = "0123456789ABCDEF";
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)hex[(value >> (12 - 4 * i)) & 0xF];
  return 4;
}

// The value of four received digits; -1 when one is no hexadecimal digit.
int Value(const unsigned char* p) {
  // Four digits give at most 65535, so -1 cannot be mistaken for a received value.
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = p[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return -1;
    // By this line c is known to be a digit. 0x37 and 0x57 are 'A' - 10 and 'a' - 10, so 'A' and
    // 'a' both give 10.
    int d = c <= 0x3F ? c - 0x30 : (c >= 'a' ? c - 0x57 : c - 0x37);
    v = v << 4 | d;
  }
  return v;
}

// Rounds down, below the centre too: -30 degrees is -266.67 counts, which becomes -267 and is sent
// as 32501, while 88 degrees is 782.2 counts and is sent as 33550.
unsigned Count(int degrees) { return (unsigned)((int)floor(degrees / kDegreesPerCount) + kCentre); }

// Rounds toward zero, so a round trip through Count can lose a degree: 10 degrees is sent as 88
// counts above the centre, and 88 counts are 9.9 degrees, read back as 9. With -10 degrees the
// count is 89 below the centre, -10.01 degrees, which reads back as -10.
int Degrees(int count) { return (int)trunc((count - kCentre) * kDegreesPerCount); }

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A float of a command as a whole number, held in the range of an int.
int Whole(double v) {
  // The tests come before the cast because converting NaN or a value outside int's range is
  // undefined. The limit of a million also lets the caller negate the result without overflow.
  if (isnan(v)) return 0;
  if (v > 1e6) return 1000000;
  if (v < -1e6) return -1000000;
  return (int)v;
}

}  // namespace

canonvcc4::canonvcc4(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_PTZ_CODE) {
  fov_[0] = (int)(cf->ReadTupleAngle(section, "fov", 0, 3 * M_PI / 180) * 180 / M_PI);
  fov_[1] = (int)(cf->ReadTupleAngle(section, "fov", 1, 30 * M_PI / 180) * 180 / M_PI);
  port_ = cf->ReadString(section, "port", "/dev/ttyS1");
}

canonvcc4::~canonvcc4() = default;

Driver* canonvcc4_Init(ConfigFile* cf, int section) { return new canonvcc4(cf, section); }

void canonvcc4_Register(DriverTable* table) { table->AddDriver("canonvcc4", canonvcc4_Init); }

// Writes the packet and reads nothing back; the callers that want the status go on to
// ReceiveCommandAnswer. The longest packet built here is the tilt range's 15 bytes, so the limit
// of 16 matters for generic requests.
int canonvcc4::SendCommand(unsigned char* packet, int length) {
  if (length > 16) {
    fprintf(stderr, "CANNONvcc4::SendCommand(): message is too large (%d bytes)\n", length);
    return -1;
  }
  if (line_.WriteAll(packet, (size_t)length) != 0) {
    perror("canonvcc4::Send():write():");
    return -1;
  }
  return 0;
}

int canonvcc4::SendRequest(unsigned char* packet, int length) {
  if (length > 14) {
    fprintf(stderr, "canonvcc4::SendRequest(): message is too large (%d bytes)\n", length);
    return -1;
  }
  if (line_.WriteAll(packet, (size_t)length) != 0) {
    perror("canonvcc4::Send():write():");
    return -1;
  }
  return 0;
}

// Waits for the line to become readable, then reads at most length bytes. A silence, a passed
// deadline, a closed port and a lost line all give -1, and ReceiveAnswer takes -1 after an end
// byte as the normal end of an answer.
int canonvcc4::read_ptz(unsigned char* buffer, int length) {
  double wait = answer_silence_;
  // A deadline of 0 means none. Otherwise the wait is cut to the time left, so several reads in a
  // row share one limit instead of each waiting the full silence.
  if (answer_deadline_ > 0) {
    double left = answer_deadline_ - dravex_monotonic_seconds();
    if (left <= 0) return -1;
    if (left < wait) wait = left;
  }
  if (!line_.IsOpen()) return -1;
  // The wait is a stopping point of the worker.
  int ready = WaitForFd(line_.fd(), POLLIN, wait);
  if (ready <= 0) return -1;
  ssize_t n = line_.Read(buffer, (size_t)length, 0);
  if (n == SerialLine::kLost) return -1;
  return (int)n;
}

int canonvcc4::ReceiveAnswer(unsigned char* reply, int keep, bool request) {
  // Cleared first, so that an answer that is missing or malformed leaves 0 and WhileBusy does not
  // take an older busy status for a new one.
  error_code_ = 0;
  unsigned char answer[14] = {};
  unsigned char b;
  bool started = false;
  // Skips stray bytes ahead of the answer. A timed-out read uses up one of the eight turns but
  // does not end the search, so a silent head costs eight waits: 8 s at the default silence of 1
  // s.
  for (int i = 0; i < 8 && !started; ++i)
    started = read_ptz(&b, 1) == 1 && b == kAnswerStart;
  if (!started) return -1;
  answer[0] = kAnswerStart;
  int count = 1;
  unsigned char last = kAnswerStart;
  // The answer's length is not known beforehand, so reading goes on until the line is silent after
  // an end byte. Even a complete answer therefore costs one full silence. Fourteen turns leave
  // room for the 13 bytes that follow FE in the longest answer and for the silent read that ends
  // it.
  for (int i = 0; i < 14; ++i) {
    int n = read_ptz(&b, 1);
    if (n < 0) {
      if (last == kEnd) break;
      fputs("canonvcc4::receiveRequest: Discarding bad packet.", stderr);
      return -1;
    }
    if (n == 0) continue;
    // Bytes past keep are counted but not stored, so an overlong answer fails the length test
    // below without writing past the array.
    if (count < keep) answer[count] = b;
    ++count;
    last = b;
  }
  // This test must precede the look at answer[count - 1]: the lengths it lets through are within
  // keep, so that byte has been stored.
  bool length_ok = request ? (count == 6 || count == 8 || count == 14) : count == 6;
  if (!length_ok) {
    fputs(request ? "Arvcc4::packetHandler: Incorrect number of bytes in response packet."
                  : "canonvcc4::receiveCommand:Incorrect number of bytes in response packet.",
          stderr);
    return -1;
  }
  if (answer[0] != kAnswerStart || answer[count - 1] != kEnd) {
    fputs(request ? "canonvcc4::receiveRequestArvcc4: Bad header or footer character in response "
                    "packet."
                  : "canonvcc4::receiveCommand: Bad header or footer character in response packet.",
          stderr);
    return -1;
  }
  // The status is the character at offset 3: '0' is success and '1' is what WhileBusy repeats on.
  // It is kept even when the result is -1, since the callers tell a busy head from a failed
  // exchange by it.
  error_code_ = answer[3];
  if (error_code_ != '0') return -1;
  if (reply) memcpy(reply, answer, (size_t)keep);
  return count;
}

int canonvcc4::ReceiveCommandAnswer() { return ReceiveAnswer(nullptr, 6, false) < 0 ? -1 : 0; }

int canonvcc4::ReceiveRequestAnswer(unsigned char* reply) {
  return ReceiveAnswer(reply, 14, true) < 0 ? -1 : 0;
}

int canonvcc4::setPower(int on) {
  unsigned char p[7];
  int n = Header(p, 0xA0);
  p[n++] = on ? 0x31 : 0x30;
  p[n++] = kEnd;
  if (SendCommand(p, n) != 0) return -1;
  return ReceiveCommandAnswer();
}

int canonvcc4::setControlMode() {
  unsigned char p[7];
  int n = Header(p, 0x90);
  p[n++] = 0x30;
  p[n++] = kEnd;
  if (SendCommand(p, n) != 0) return -1;
  return ReceiveCommandAnswer();
}

// Sends the lower and upper limits as counts: -30 degrees becomes 7EF5 and 88 degrees 830E, the
// same limits that SendAbsPanTilt clamps tilt to.
int canonvcc4::setDefaultTiltRange() {
  unsigned char p[15];
  int n = Header(p, 0x64);
  p[n++] = 0x31;
  n += Digits(p + n, Count(-30));
  n += Digits(p + n, Count(88));
  p[n++] = kEnd;
  SendCommand(p, n);
  return ReceiveCommandAnswer();
}

// Out-of-range angles are moved to the nearest limit, not refused: a pan of 172 goes out as 98
// degrees, 871 counts above the centre, or 8367.
int canonvcc4::SendAbsPanTilt(int pan, int tilt) {
  unsigned char p[14];
  int n = Header(p, 0x62);
  n += Digits(p + n, Count(Clamp(pan, -98, 98)));
  n += Digits(p + n, Count(Clamp(tilt, -30, 88)));
  p[n++] = kEnd;
  SendCommand(p, n);
  return ReceiveCommandAnswer();
}

int canonvcc4::SendAbsZoom(int zoom) {
  unsigned char p[10];
  int n = Header(p, 0xB3);
  n += Digits(p + n, (unsigned)Clamp(zoom, 0, 1960));
  p[n++] = kEnd;
  if (SendCommand(p, n) != 0) return -1;
  return ReceiveCommandAnswer();
}

// The pan digits stand at offsets 5 to 8 and the tilt digits at 9 to 12, with the end byte at 13.
// The outputs are written after both have been decoded, so on failure the caller's variables are
// untouched.
int canonvcc4::GetAbsPanTilt(int* pan, int* tilt) {
  unsigned char p[6];
  int n = Header(p, 0x63);
  p[n++] = kEnd;
  if (SendRequest(p, n) != 0) return -1;
  unsigned char reply[14];
  // Only a whole answer has the digits.
  if (ReceiveAnswer(reply, 14, true) != 14) return -1;
  int pc = Value(reply + 5), tc = Value(reply + 9);
  if (pc < 0 || tc < 0) return -1;
  *pan = Degrees(pc);
  *tilt = Degrees(tc);
  return 0;
}

int canonvcc4::GetAbsZoom(int* zoom) {
  unsigned char p[6];
  int n = Header(p, 0xA4);
  p[n++] = kEnd;
  if (SendRequest(p, n) != 0) return -1;
  unsigned char reply[14];
  // The shorter lengths that ReceiveAnswer accepts for a request are refused here, as they would
  // leave part of reply unset.
  if (ReceiveAnswer(reply, 14, true) != 14) return -1;
  int z = Value(reply + 5);
  if (z < 0) return -1;
  *zoom = z;
  return 0;
}

void canonvcc4::PrintPacket(const char*, unsigned char* packet, int length) {
  for (int i = 0; i < length; ++i) printf(" %02x", packet[i]);
  printf("\n");
}

int canonvcc4::WhileBusy(int (canonvcc4::*step)(), const char* busy_text) {
  int r = (this->*step)();
  // The first call counts as a try, so a head that stays busy is asked 20 times and the text is
  // printed 19 times. Any status other than '1' ends the loop at once.
  for (int tries = 1; r != 0 && error_code_ == '1' && tries < kBusyTries; ++tries) {
    if (busy_text) {
      printf(busy_text, error_code_);
      fflush(stdout);
    }
    r = (this->*step)();
  }
  return r;
}

int canonvcc4::FailSetup() {
  fflush(stdout);
  // Power goes off before the port is closed, since the packet needs the open line. Its result is
  // ignored because the set-up has failed already.
  setPower(0);
  line_.Close();
  return -1;
}

int canonvcc4::MainSetup() {
  printf("PTZ connection initializing (%s)...", port_.c_str());
  fflush(stdout);
  // State left by an earlier run is cleared: an old deadline would make each read fail at once,
  // and bail_ still set would end Main after its first pass.
  answer_deadline_ = 0;
  bail_ = false;
  error_code_ = 0;
  SerialSettings s;
  s.speed = B9600;
  s.hw_flow = false;
  if (line_.Open(port_.c_str(), s) != 0) {
    perror(errno == ENOTTY ? "canonvcc4::configurePort():tcgetattr():" : "canonvcc4::Setup():open():");
    return -1;
  }
  // A stop of the worker during the set-up still closes the port.
  SerialLineGuard guard(line_);
  // Drops bytes that arrived earlier, which could otherwise be read as the answer to the first
  // packet.
  if (line_.Flush(TCIFLUSH) != 0) {
    perror("canonvcc4::Setup():tcflush():");
    return -1;
  }

  // The result is ignored and a busy answer is not repeated here; the power-on that follows is the
  // step that has to succeed.
  setPower(0);
  fprintf(stderr, "\nPowering off/on the camera!!!!!!!!!!!!!!\n");
  // Status '9' lets the set-up go on although setPower returned -1. A malformed or missing answer
  // leaves 0, which matches neither character and so fails the set-up.
  if (WhileBusy(&canonvcc4::PowerOn, "power on busy: %x\n") != 0 && error_code_ != '0' &&
      error_code_ != '9') {
    printf("Could not set power on: %x\n", error_code_);
    return FailSetup();
  }
  if (WhileBusy(&canonvcc4::setControlMode, "control mode busy: %x\n") != 0) {
    printf("Could not set control mode");
    return FailSetup();
  }
  int pan, tilt;
  // The position itself is not used: this first request shows that the head also answers with
  // data.
  if (GetAbsPanTilt(&pan, &tilt) != 0) {
    printf("Couldn't connect to PTZ device most likely because the camera\n"
           "is not connected or is connected not to %s; %x\n",
           port_.c_str(), error_code_);
    return FailSetup();
  }
  if (WhileBusy(&canonvcc4::setDefaultTiltRange, nullptr) != 0) {
    printf("Could not set default tilt range");
    return FailSetup();
  }
  printf("Done.\n");
  fflush(stdout);
  // From here on the port stays open for Main, and MainQuit closes it.
  guard.Keep();
  return 0;
}

// Commands and polls take turns on one line in one thread, each exchange finishing before the next
// starts. The two polls each end with a full silence, so at the default of 1 s a pass takes at
// least 2.1 s with its pause, and a waiting command can be delayed that long.
void canonvcc4::Main() {
  for (;;) {
    ProcessMessages();
    if (bail_) return;
    int pan, tilt, zoom;
    if (GetAbsPanTilt(&pan, &tilt) != 0) {
      fprintf(stderr, "canonvcc4:Main():GetAbsPanTilt() errored. bailing.\n");
      return;
    }
    if (GetAbsZoom(&zoom) != 0) {
      fprintf(stderr, "canonvcc4:Main():GetAbsZoom() errored. bailing.\n");
      return;
    }
    dravex_ptz_data_t data{};
    // The sign is turned here and again in ProcessMessage; both must change together or a client
    // would read back the opposite of the pan it asked for.
    data.pan = (float)(-pan * M_PI / 180);
    data.tilt = (float)(tilt * M_PI / 180);
    // The camera's zoom count itself.
    data.zoom = (float)zoom;
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_PTZ_DATA_STATE, &data, sizeof data);
    PauseProcessing(this, 0.1);
    if (bail_) return;
  }
}

int canonvcc4::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr, void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_PTZ_REQ_GENERIC, provided_addr)) {
    auto* req = static_cast<dravex_ptz_req_generic_t*>(data);
    bool ok = false;
    // A request without elements has no packet: it is refused.
    if (req && hdr->size == sizeof *req && req->config_count > 0 && req->config) {
      // The packet is the first config_count bytes of the elements' storage
      // (which holds four times as many).
      std::vector<unsigned char> packet((unsigned char*)req->config,
                                        (unsigned char*)req->config + req->config_count);
      int len = packet.size() > 64 ? 64 : (int)packet.size();  // refused as too large
      // The first element chooses the path and is also the start of the packet, since the bytes
      // are taken from the elements' own storage. No answer is read on either path.
      if (req->config[0] == 1) {
        ok = SendCommand(packet.data(), len) == 0;
      } else {
        SendRequest(packet.data(), len);
        ok = true;
      }
    }
    Publish(provided_addr, resp_queue, ok ? DRAVEX_MSGTYPE_RESP_ACK : DRAVEX_MSGTYPE_RESP_NACK,
            DRAVEX_PTZ_REQ_GENERIC);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_PTZ_CMD_STATE, provided_addr)) {
    auto* cmd = static_cast<dravex_ptz_cmd_t*>(data);
    if (!cmd || hdr->size != sizeof *cmd || bail_) return 0;
    int z = Whole(trunc(cmd->zoom));
    // The fraction is dropped and the value narrowed before SendAbsZoom clamps it to 0 to 1960:
    // 100.7 is sent as 100 (0064) and 5000 as 1960 (07A8).
    int16_t zoom = (int16_t)Clamp(z, -32768, 32767);
    int pan = Whole(nearbyint(cmd->pan * 180 / M_PI));
    int tilt = Whole(nearbyint(cmd->tilt * 180 / M_PI));
    // Zoom goes first, and if it fails pan and tilt are not sent. The failure is passed on through
    // bail_, as the return value just says that the message was handled.
    if (SendAbsZoom(zoom) != 0) {
      fprintf(stderr, "canonvcc4:Main():SendAbsZoom() errored. bailing.\n");
      bail_ = true;
      return 0;
    }
    if (SendAbsPanTilt(-pan, tilt) != 0) {
      fprintf(stderr, "canonvcc4:Main():SendAbsPanTilt() errored. bailing.\n");
      bail_ = true;
    }
    return 0;
  }
  return -1;
}

void canonvcc4::MainQuit() {
  // After a failed set-up the port is closed already, and just the final message is printed.
  if (line_.IsOpen()) {
    // A head that has gone quiet does not hold the shutdown.
    answer_deadline_ = dravex_monotonic_seconds() + 0.6;
    Pause(0.1);
    // Centres the head and zooms out before power-off. The results are ignored, so each packet is
    // written even when the one before had no answer; once the deadline has passed, the reads
    // return at once.
    SendAbsPanTilt(0, 0);
    Pause(0.1);
    SendAbsZoom(0);
    setPower(0);
    line_.Close();
  }
  answer_deadline_ = 0;
  printf("PTZ camera has been shutdown\n");
  fflush(stdout);
}
