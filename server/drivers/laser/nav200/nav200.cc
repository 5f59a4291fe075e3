// The NAV200 frames, the command and reply exchange and the device
// commands.
#include "nav200.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/device.h"
#include "dravex/driver.h"
#include "dravex/error.h"

namespace {

const uint8_t kStart = 0x02;
// The five bytes around the data: start, length, mode, function and check byte. The length byte
// counts the whole frame, so 250 data bytes make 255, the most that one byte can hold.
const int kFrameOverhead = 5;
// Replies come within 5 s; the mapping runs take up to 100 s.
const int kReplyTimeout = 5000000;
// Both time-outs are in microseconds, the unit ReadFromNav200 takes.
const int kMappingTimeout = 100000000;
// Stale bytes before a command are flushed in passes of 100 ms, at most ten:
// a device that keeps talking cannot hold a command back for ever.
const double kFlushPass = 0.1;
const int kFlushPasses = 10;

// Indexed by F1 of an error reply; entry 0 is NULL, so code 0 prints nothing. The next two tables
// work the same way for F2 and F3.
const char* const kClassText[] = {
    NULL,
    "User's software error: ",
    "Error class: Transputer: ",
    "Error in the connection between TPU and sensor: ",
    "Spurious measurement: ",
    "Spurious angular measurement: ",
    "Error in connection to reflector memory: ",
    "Error in connection between user computer and TPU (RS-232 interface): "};
const char* const kGroupText[] = {NULL,
                                  "input/output, telegram traffic. ",
                                  "standby mode. ",
                                  "handling reference reflectors. ",
                                  "download mode. ",
                                  "upload mode. ",
                                  "mapping mode. ",
                                  "positioning mode. ",
                                  "test mode. ",
                                  "navigation operation, general. "};
const char* const kSpecificText[] = {NULL,
                                     "Unknown command.\n",
                                     "Command(function) not implemented.\n",
                                     "Wrong Command\n",
                                     "Reflector not available\n",
                                     "Wrong reflector number\n",
                                     "Wrong data block\n",
                                     "Input not possible\n",
                                     "Invalid layer\n",
                                     "No reflectors in layer\n",
                                     "All reflectors transferred\n",
                                     "Communication error\n",
                                     "Error in the initialisation of reference reflectors\n",
                                     "Wrong radii during input of effective range\n",
                                     "Flash EPROM not functional\n",
                                     "Wrong reflector radius\n"};

// The table size comes from the array type, so a code from the device cannot index past the end:
// kGroupText has 10 entries, code 9 gives the last and code 10 gives NULL.
template <size_t N>
const char* TextOf(const char* const (&table)[N], uint8_t code) {
  return code < N ? table[code] : NULL;
}

// The filter a command sets on the owner's queue, removed on every way out
// of the exchange (a stop of the owner's worker included).
class QueueFilter {
 public:
  // The destructor clears the queue's filter outright and does not restore an earlier one, so two
  // of these must not be nested on one queue. WriteCommand ends its own before ReadFromNav200 sets
  // the next.
  QueueFilter(Driver* owner, const dravex_devaddr_t& addr) : owner_(owner) {
    owner_->incoming_queue->SetFilter((int)addr.host, (int)addr.robot, addr.interf, addr.index,
                                      DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE);
  }
  ~QueueFilter() { owner_->incoming_queue->ClearFilter(); }
  QueueFilter(const QueueFilter&) = delete;
  QueueFilter& operator=(const QueueFilter&) = delete;

 private:
  Driver* owner_;
};

// Low byte first: 0x1234 with len 2 is stored as 34 12. Callers cast signed values to unsigned, so
// -2 in four bytes becomes FE FF FF FF and Le32 reads it back as -2.
void PutLe(uint8_t* at, uint32_t v, int len) {
  for (int i = 0; i < len; i++) at[i] = (uint8_t)(v >> (8 * i));
}
int32_t Le32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
  // shift into the sign bit of an int.
  return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                   ((uint32_t)p[3] << 24));
}
int16_t Le16(const uint8_t* p) { return (int16_t)(p[0] | (p[1] << 8)); }

}  // namespace

Nav200::Nav200() : owner(NULL), opaque(NULL), bytesReceived(0) {
  memset(&packet, 0, sizeof packet);
  memset(&error, 0, sizeof error);
  memset(&opaque_addr, 0, sizeof opaque_addr);
  memset(receivedBuffer, 0, sizeof receivedBuffer);
}

Nav200::~Nav200() {}

// Both pointers are borrowed and must outlive their use here; until they are set, WriteCommand and
// ReadFromNav200 return -1.
int Nav200::Initialise(Driver* owner_driver, Device* opaque_device, dravex_devaddr_t addr) {
  owner = owner_driver;
  opaque = opaque_device;
  opaque_addr = addr;
  bytesReceived = 0;
  return 0;
}

int Nav200::Terminate() { return 0; }

void Nav200::AppendReceived(const uint8_t* bytes, uint32_t count) {
  if (!bytes) return;
  // bytesReceived stays within 0 to NAV200_BUFFER_SIZE, so the subtraction cannot wrap. With 250
  // bytes held, a chunk of 10 adds its first 6.
  uint32_t room = (uint32_t)(NAV200_BUFFER_SIZE - bytesReceived);
  uint32_t n = std::min(count, room);
  memcpy(receivedBuffer + bytesReceived, bytes, n);
  bytesReceived += (int)n;
}

// XOR of the bytes. A frame that includes its own check byte therefore gives 0, which is how
// ReadFromNav200 tests it. For the command 02 05 53 41 (standby, 'S' 'A') the check byte is 15
// hex.
uint8_t Nav200::CreateCRC(const uint8_t* data, int len) {
  uint8_t x = 0;
  for (int i = 0; i < len; i++) x ^= data[i];
  return x;
}

void Nav200::LetOwnerProcess(double seconds) {
  double end = dravex_monotonic_seconds() + seconds;
  for (;;) {
    owner->ProcessMessages();
    // Wait can return early when a message comes, so the time left is worked out again on every
    // pass.
    double left = end - dravex_monotonic_seconds();
    if (left <= 0) return;
    owner->Wait(left);
  }
}

int Nav200::WriteCommand(char mode, char function, int dataLength, unsigned char* data) {
  if (!owner || !opaque) return -1;
  // Keeps the copy inside the frame array and the total length within its single byte.
  dataLength = std::max(0, std::min(dataLength, NAV200_MAX_DATA));
  uint8_t frame[NAV200_MAX_DATA + kFrameOverhead];
  frame[0] = kStart;
  frame[1] = (uint8_t)(dataLength + kFrameOverhead);
  frame[2] = (uint8_t)mode;
  frame[3] = (uint8_t)function;
  if (dataLength) memcpy(frame + 4, data, (size_t)dataLength);
  // The check covers everything before it, the start byte included.
  frame[4 + dataLength] = CreateCRC(frame, 4 + dataLength);

  {
    QueueFilter filter(owner, opaque_addr);
    // Moves chunks already queued into the receive buffer; without this pass the loop below would
    // not see them and an old reply could be taken for the new one.
    owner->ProcessMessages();
    // Ends early as soon as a pass brings no bytes; with a device that keeps sending, the passes
    // take about one second in all.
    for (int pass = 0; bytesReceived > 0 && pass < kFlushPasses; pass++) {
      DRAVEX_WARN("warning : Buffer was not empty on NAV200 (%d), flushing\n", bytesReceived);
      bytesReceived = 0;
      LetOwnerProcess(kFlushPass);
    }
    // Whatever came during the last pass is stale as well.
    bytesReceived = 0;
  }

  dravex_opaque_data_t cmd{(uint32_t)(dataLength + kFrameOverhead), frame};
  opaque->PutMsg(owner->incoming_queue, DRAVEX_MSGTYPE_CMD, DRAVEX_OPAQUE_CMD_DATA, &cmd,
                 sizeof cmd, NULL);
  return 0;
}

void Nav200::SkipToNextStart() {
  int next = -1;
  // The search begins at 1, so at least the current first byte goes. ReadFromNav200 relies on this
  // to make progress when it rejects a frame at offset 0.
  for (int i = 1; i < bytesReceived; i++) {
    if (receivedBuffer[i] == kStart) {
      next = i;
      break;
    }
  }
  if (next < 0) {
    bytesReceived = 0;
    return;
  }
  // The two ranges can overlap, hence memmove.
  memmove(receivedBuffer, receivedBuffer + next, (size_t)(bytesReceived - next));
  bytesReceived -= next;
}

// Takes frames out of the receive buffer, which only the owner's ProcessMessages refills through
// AppendReceived. Bytes that cannot start a valid frame are skipped until a good frame is found or
// time runs out.
int Nav200::ReadFromNav200(int timeout_usec) {
  if (!owner) return -1;
  double start = dravex_monotonic_seconds();
  QueueFilter filter(owner, opaque_addr);
  for (;;) {
    owner->ProcessMessages();
    // Five bytes are the smallest frame, so the length byte and a whole empty frame can be
    // examined.
    while (bytesReceived > 4) {
      if (receivedBuffer[0] != kStart) {
        SkipToNextStart();
        continue;
      }
      int length = receivedBuffer[1];
      // Shorter than an empty frame: no frame starts here.
      if (length < kFrameOverhead) {
        SkipToNextStart();
        continue;
      }
      // The frame is still incomplete: its bytes stay in place and the outer loop waits for more.
      // A length of at most 255 always fits in the 256-byte buffer.
      if (bytesReceived < length) break;
      // A start value can also occur inside data, so a failed check drops only up to the next such
      // byte, where the real frame may begin.
      if (CreateCRC(receivedBuffer, length) != 0) {
        fprintf(stderr, "bad CRC!!!\n");
        SkipToNextStart();
        continue;
      }
      packet.header = receivedBuffer[0];
      packet.length = receivedBuffer[1];
      packet.mode = receivedBuffer[2];
      packet.function = receivedBuffer[3];
      packet.dataLength = length - kFrameOverhead;
      memcpy(packet.data, receivedBuffer + 4, (size_t)packet.dataLength);
      // Ends the data as a C string for GetVersionString; the array has one byte more than the
      // largest data for this.
      packet.data[packet.dataLength] = 0;
      packet.BCC = receivedBuffer[length - 1];
      // Bytes behind this frame move to the front for a further read; the next WriteCommand
      // discards them as stale.
      memmove(receivedBuffer, receivedBuffer + length, (size_t)(bytesReceived - length));
      bytesReceived -= length;
      // The error reply has already overwritten packet, so after -2 the earlier reply is gone. The
      // codes in error stay until another error reply replaces them.
      if (packet.function == 'E') {
        // A short error reply leaves the codes it lacks 0.
        uint8_t codes[4] = {0, 0, 0, 0};
        memcpy(codes, packet.data, (size_t)std::min(packet.dataLength, 4));
        error.F0 = codes[0];
        error.F1 = codes[1];
        error.F2 = codes[2];
        error.F3 = codes[3];
        PrintErrorMsg();
        return -2;
      }
      return 1;
    }
    // The time is tested only after the buffered bytes were parsed, so a reply that is already
    // complete is taken even at the limit.
    double elapsed = dravex_monotonic_seconds() - start;
    if (elapsed * 1e6 > timeout_usec) {
      fprintf(stderr, "Timed out waiting for packet %d uSecs passed\n", (int)(elapsed * 1e6));
      return -1;
    }
    // Wakes when the device's next bytes arrive; the filter holds the rest.
    owner->Wait(std::min(timeout_usec / 1e6 - elapsed + 0.001, 0.1));
  }
}

void Nav200::PrintErrorMsg() {
  fprintf(stderr, "ERROR: Last command entry %c:", error.F0);
  const char* texts[] = {TextOf(kClassText, error.F1), TextOf(kGroupText, error.F2),
                         TextOf(kSpecificText, error.F3)};
  // Codes without a text, 0 or beyond the table, are left out of the line.
  for (const char* t : texts)
    if (t) fputs(t, stderr);
  fflush(stderr);
}

bool Nav200::Accepted(char mode, char function, int length, const uint8_t* echo, int n) {
  // The length is that of the whole frame, not of the data; a negative one accepts any length.
  if (length >= 0 && packet.length != length) return false;
  if (packet.mode != (uint8_t)mode || packet.function != (uint8_t)function) return false;
  // Without this test the comparison could run on into bytes left in packet.data by an earlier,
  // longer reply.
  if (n > packet.dataLength) return false;
  return n == 0 || memcmp(packet.data, echo, (size_t)n) == 0;
}

// The first frame decides: a reply with other letters, length or echo makes the exchange fail, and
// no further frame is awaited. On success packet holds the reply for the caller to decode.
// sent_len must not exceed NAV200_MAX_DATA.
bool Nav200::Exchange(char mode, char function, const uint8_t* sent, int sent_len,
                      char reply_mode, char reply_function, int reply_length, int echo_len,
                      int timeout_usec) {
  uint8_t data[NAV200_MAX_DATA];
  if (sent_len) memcpy(data, sent, (size_t)sent_len);
  WriteCommand(mode, function, sent_len, data);
  if (ReadFromNav200(timeout_usec) != 1) return false;
  return Accepted(reply_mode, reply_function, reply_length, sent, echo_len);
}

// A frame length of 5 means a reply without data. The bool becomes 1 for success and 0 for
// failure.
int Nav200::EnterStandby() { return Exchange('S', 'A', NULL, 0, 'S', 'A', 5, 0, kReplyTimeout); }

// Three data bytes, low byte first: 01 02 03 gives 197121. A failure returns 0, the same as a
// version of 0.
int Nav200::GetVersionNumber() {
  if (!Exchange('S', 'V', NULL, 0, 'S', 'V', 8, 0, kReplyTimeout)) return 0;
  return packet.data[0] | (packet.data[1] << 8) | (packet.data[2] << 16);
}

char* Nav200::GetVersionString() {
  // The text varies in size, so -1 leaves the reply length open.
  if (!Exchange('S', 'T', NULL, 0, 'S', 'T', -1, 0, kReplyTimeout)) return NULL;
  return reinterpret_cast<char*>(packet.data);
}

short Nav200::GetDeviceSerial() {
  // Two data bytes and the five of the frame make 7. A failed exchange returns 0.
  if (!Exchange('S', 'S', NULL, 0, 'S', 'S', 7, 0, kReplyTimeout)) return 0;
  return Le16(packet.data);
}

bool Nav200::rotateDirection(uint8_t direction) {
  // The reply must carry one data byte, but with an echo length of 0 it is not compared with the
  // direction sent.
  return Exchange('S', 'U', &direction, 1, 'S', 'U', 6, 0, kReplyTimeout);
}

bool Nav200::GetReflectorPosition(uint8_t layer, uint8_t number, PositionXY& reflector) {
  uint8_t d[2] = {layer, number};
  // The ten data bytes are the echoed layer and number, then x at offset 2 and y at 6. On failure
  // reflector is left untouched.
  if (!Exchange('S', 'R', d, 2, 'S', 'R', 15, 2, kReplyTimeout)) return false;
  reflector.x = Le32(packet.data + 2);
  reflector.y = Le32(packet.data + 6);
  return true;
}

bool Nav200::ChangeReflectorPosition(uint8_t layer, uint8_t number, int newX, int newY) {
  uint8_t d[10] = {layer, number};
  PutLe(d + 2, (uint32_t)newX, 4);
  PutLe(d + 6, (uint32_t)newY, 4);
  // All ten bytes must come back unchanged, so true means that the device repeated the new
  // position as well as the layer and number.
  return Exchange('S', 'C', d, 10, 'S', 'C', 15, 10, kReplyTimeout);
}

bool Nav200::InsertReflectorPosition(uint8_t layer, uint8_t number, int X, int Y) {
  uint8_t d[10] = {layer, number};
  PutLe(d + 2, (uint32_t)X, 4);
  PutLe(d + 6, (uint32_t)Y, 4);
  // Same layout and full echo as ChangeReflectorPosition; only the function letter differs.
  return Exchange('S', 'I', d, 10, 'S', 'I', 15, 10, kReplyTimeout);
}

bool Nav200::DeleteReflectorPosition(uint8_t layer, uint8_t number, PositionXY& reflector) {
  uint8_t d[2] = {layer, number};
  // The position comes from the reply, not from the caller.
  if (!Exchange('S', 'D', d, 2, 'S', 'D', 15, 2, kReplyTimeout)) return false;
  reflector.x = Le32(packet.data + 2);
  reflector.y = Le32(packet.data + 6);
  return true;
}

int Nav200::GetReflectorRadius(uint8_t layer) {
  if (!Exchange('R', 'G', &layer, 1, 'R', 'G', 7, 1, kReplyTimeout)) return -1;
  // Byte 0 is the echoed layer. The radius is a single byte, 0 to 255, so -1 cannot be mistaken
  // for one.
  return packet.data[1];
}

bool Nav200::SetReflectorRadius(uint8_t layer, uint8_t radius) {
  uint8_t d[2] = {layer, radius};
  // The command goes out as 'S' but its reply carries the letter 'G', the same as for
  // GetReflectorRadius, here with both bytes echoed.
  return Exchange('R', 'S', d, 2, 'R', 'G', 7, 2, kReplyTimeout);
}

bool Nav200::EnterMapping() { return Exchange('M', 'A', NULL, 0, 'M', 'A', 5, 0, kReplyTimeout); }

namespace {
// The mapping arguments, packed without gaps: layer, [second byte], x, y,
// orientation, radius. Returns the count of bytes.
int PackMapping(uint8_t* d, uint8_t layer, const uint8_t* second, int X, int Y, short orientation,
                uint8_t radius) {
  // Writes 12 bytes without the second byte (1 + 4 + 4 + 2 + 1) and 13 with it, so d must have
  // room for 13.
  int n = 0;
  d[n++] = layer;
  if (second) d[n++] = *second;
  PutLe(d + n, (uint32_t)X, 4);
  n += 4;
  PutLe(d + n, (uint32_t)Y, 4);
  n += 4;
  PutLe(d + n, (uint16_t)orientation, 2);
  n += 2;
  d[n++] = radius;
  return n;
}
}  // namespace

int Nav200::StartMapping(uint8_t layer, int X, int Y, short orientation, uint8_t radius) {
  uint8_t d[13];
  int n = PackMapping(d, layer, NULL, X, Y, orientation, radius);
  // The long time-out lets the run finish before its reply. Of the two data bytes, the first must
  // echo the layer and the second is the result; -1 lies outside its range.
  if (!Exchange('M', 'S', d, n, 'M', 'S', 7, 1, kMappingTimeout)) return -1;
  return packet.data[1];
}

int Nav200::StartMappingMeasurement(uint8_t layer, uint8_t scans, int X, int Y,
                                    short orientation, uint8_t radius) {
  uint8_t d[13];
  int n = PackMapping(d, layer, &scans, X, Y, orientation, radius);
  // Sent as 'M' but answered with 'S', like StartMapping. Only the layer is compared, so the scan
  // count is not confirmed.
  if (!Exchange('M', 'M', d, n, 'M', 'S', 7, 1, kMappingTimeout)) return -1;
  return packet.data[1];
}

int Nav200::StartNegativeMappingMeasurement(uint8_t layer, uint8_t scans, int X, int Y,
                                            short orientation, uint8_t radius) {
  uint8_t d[13];
  int n = PackMapping(d, layer, &scans, X, Y, orientation, radius);
  // This command too is answered with the letter 'S'.
  if (!Exchange('M', 'N', d, n, 'M', 'S', 7, 1, kReplyTimeout)) return -1;
  return packet.data[1];
}

bool Nav200::MappingPosition(uint8_t layer, uint8_t number, PositionXY& reflector) {
  uint8_t d[2] = {layer, number};
  // The reply has the layout of GetReflectorPosition, under the mapping mode letter.
  if (!Exchange('M', 'R', d, 2, 'M', 'R', 15, 2, kReplyTimeout)) return false;
  reflector.x = Le32(packet.data + 2);
  reflector.y = Le32(packet.data + 6);
  return true;
}

bool Nav200::EnterPositioning() {
  return Exchange('P', 'A', NULL, 0, 'P', 'A', 5, 0, kReplyTimeout);
}

bool Nav200::EnterPositioningInput(uint8_t NumberOfMeasurements) {
  // The reply carries the letter of EnterPositioning and no data, so the count sent is not echoed.
  return Exchange('P', 'N', &NumberOfMeasurements, 1, 'P', 'A', 5, 0, kReplyTimeout);
}

// Decodes the twelve data bytes in packet: x, y, two bytes of orientation, quality and number. It
// checks no length itself, so callers must first have accepted a 17-byte reply. It returns true so
// that they can pass its result on.
bool Nav200::PositionReply(LaserPos& laserPosition) {
  laserPosition.pos.x = Le32(packet.data);
  laserPosition.pos.y = Le32(packet.data + 4);
  laserPosition.orientation = Le16(packet.data + 8);
  laserPosition.quality = packet.data[10];
  laserPosition.number = packet.data[11];
  return true;
}

bool Nav200::GetPositionAuto(LaserPos& laserPosition) {
  if (!Exchange('P', 'P', NULL, 0, 'P', 'P', 17, 0, kReplyTimeout)) return false;
  return PositionReply(laserPosition);
}

bool Nav200::GetPositionSpeed(short speedX, short speedY, LaserPos& laserPosition) {
  uint8_t d[4];
  PutLe(d, (uint16_t)speedX, 2);
  PutLe(d + 2, (uint16_t)speedY, 2);
  // The function letter is case-sensitive: lower-case 'v' goes with four bytes of speed,
  // upper-case 'V' is another command with six. Both are answered with 'P'.
  if (!Exchange('P', 'v', d, 4, 'P', 'P', 17, 0, kReplyTimeout)) return false;
  return PositionReply(laserPosition);
}

bool Nav200::GetPositionSpeedVelocity(short speedX, short speedY, short velocity,
                                      LaserPos& laserPosition) {
  uint8_t d[6];
  PutLe(d, (uint16_t)speedX, 2);
  PutLe(d + 2, (uint16_t)speedY, 2);
  PutLe(d + 4, (uint16_t)velocity, 2);
  if (!Exchange('P', 'w', d, 6, 'P', 'P', 17, 0, kReplyTimeout)) return false;
  return PositionReply(laserPosition);
}

bool Nav200::GetPositionSpeedVelocityAbsolute(short speedX, short speedY, short velocity,
                                              LaserPos& laserPosition) {
  uint8_t d[6];
  PutLe(d, (uint16_t)speedX, 2);
  PutLe(d + 2, (uint16_t)speedY, 2);
  PutLe(d + 4, (uint16_t)velocity, 2);
  // The same six bytes as GetPositionSpeedVelocity; only the letter, 'V' in place of 'w', tells
  // the device which is meant.
  if (!Exchange('P', 'V', d, 6, 'P', 'P', 17, 0, kReplyTimeout)) return false;
  return PositionReply(laserPosition);
}

bool Nav200::ChangeLayer(uint8_t layer) {
  // True only when the reply repeats the layer asked for.
  return Exchange('P', 'L', &layer, 1, 'P', 'L', 6, 1, kReplyTimeout);
}

bool Nav200::ChangeLayerDefPosition(uint8_t layer, int X, int Y, short orientation) {
  uint8_t d[11] = {layer};
  PutLe(d + 1, (uint32_t)X, 4);
  PutLe(d + 5, (uint32_t)Y, 4);
  PutLe(d + 9, (uint16_t)orientation, 2);
  // Layer, x, y and orientation take 1 + 4 + 4 + 2 = 11 bytes, and the whole of it must be echoed
  // in a 16-byte reply.
  return Exchange('P', 'M', d, 11, 'P', 'M', 16, 11, kReplyTimeout);
}

bool Nav200::SetActionRadii(int min, int max) {
  uint8_t d[8];
  PutLe(d, (uint32_t)min, 4);
  PutLe(d + 4, (uint32_t)max, 4);
  // The two values are sent as given, without checking their order; the reply must repeat all
  // eight bytes.
  return Exchange('P', 'O', d, 8, 'P', 'O', 13, 8, kReplyTimeout);
}

bool Nav200::SelectNearest(uint8_t N_nearest) {
  return Exchange('P', 'C', &N_nearest, 1, 'P', 'C', 6, 1, kReplyTimeout);
}

bool Nav200::EnterUpload() { return Exchange('U', 'A', NULL, 0, 'U', 'A', 5, 0, kReplyTimeout); }

bool Nav200::GetUploadTrans(uint8_t layer, ReflectorData& reflector) {
  // Only the layer is sent and compared; which reflector it is comes from the number in the reply.
  // False covers an error reply as well as a time-out.
  if (!Exchange('U', 'R', &layer, 1, 'U', 'R', 15, 1, kReplyTimeout)) return false;
  reflector.layer = packet.data[0];
  reflector.number = packet.data[1];
  reflector.x = Le32(packet.data + 2);
  reflector.y = Le32(packet.data + 6);
  return true;
}

bool Nav200::EnterDownload() {
  return Exchange('D', 'A', NULL, 0, 'D', 'A', 5, 0, kReplyTimeout);
}

bool Nav200::DownloadReflector(uint8_t layer, uint8_t number, int X, int Y) {
  uint8_t d[10] = {layer, number};
  PutLe(d + 2, (uint32_t)X, 4);
  PutLe(d + 6, (uint32_t)Y, 4);
  // Ten bytes go out, but the reply has room for only two, so just the layer and number are
  // confirmed and not the position.
  return Exchange('D', 'R', d, 10, 'D', 'R', 7, 2, kReplyTimeout);
}
