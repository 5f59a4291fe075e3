// The LD-MRS message search, the scan data it carries and the start and
// stop commands.
#include "sickldmrs.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/requestrelay.h"
#include "helpers.h"

namespace {

// A message is a 24-byte header and a body. The header starts with AF FE C0 C2 and holds the body
// size in bytes 8 to 11 and the type in bytes 14 and 15, high byte first.
const int kHeaderBytes = 24;
// A scan body is 46 bytes followed by 24 per point, so two points make 94.
const int kScanHeaderBytes = 46;
const int kPointBytes = 24;
const uint16_t kScanData = 0x2201;
const uint16_t kCommandReply = 0x2020;
const float kMaxRange = 300.0f;

uint32_t Be32(const unsigned char* p) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
  // overflow when shifted by 24.
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
uint16_t Be16(const unsigned char* p) { return (uint16_t)((p[0] << 8) | p[1]); }

}  // namespace

Driver* sickLDMRS_Init(ConfigFile* cf, int section) { return new sickLDMRS(cf, section); }

void sickLDMRS_Register(DriverTable* table) { table->AddDriver("sickLDMRS", sickLDMRS_Init); }

// Reads the filters and sizes the receive buffer. A layer or echo of -1 lets every value through;
// intensity picks the source of the intensities, and 0 leaves them out. Without a required opaque
// device the constructor records an error and stops before sizing the buffer.
sickLDMRS::sickLDMRS(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LASER_CODE),
      buffer_size(100000),
      layer(-1),
      echo(-1),
      intensity(1),
      opaque(NULL) {
  memset(&opaque_id, 0, sizeof opaque_id);
  if (cf->ReadDeviceAddr(&opaque_id, section, "requires", DRAVEX_OPAQUE_CODE, -1, NULL) != 0) {
    DRAVEX_ERROR("error   : No Opaque driver specified\n");
    SetError(-1);
    return;
  }
  buffer_size = cf->ReadInt(section, "buffer_size", 100000);
  rx.Resize(buffer_size);
  layer = cf->ReadInt(section, "layer", -1);
  echo = cf->ReadInt(section, "echo", -1);
  intensity = cf->ReadInt(section, "intensity", 1);
}

sickLDMRS::~sickLDMRS() {}

// Fills buffer with SICKLDMRS_COMMAND_SIZE bytes: the 24-byte header, whose size field says 0x0E,
// and 14 bytes of body. Start and stop differ just in bytes 34 and 35, which are 03 03 for start
// and 00 00 for stop.
void sickLDMRS::makeStartStopCommand(unsigned char* buffer, bool start) {
  static const unsigned char kCommand[SICKLDMRS_COMMAND_SIZE] = {
      0xAF, 0xFE, 0xC0, 0xC2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x00,
      0x00, 0x20, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
      0x00, 0x00, 0xC0, 0x26, 0x40, 0x06, 0x80, 0x0C, 0x03, 0x03, 0x00, 0x00};
  memcpy(buffer, kCommand, sizeof kCommand);
  if (!start) buffer[34] = buffer[35] = 0x00;
}

void sickLDMRS::SendCommand(bool start) {
  // MainSetup can fail before there is a device, and MainQuit clears the pointer.
  if (!opaque) return;
  unsigned char bytes[SICKLDMRS_COMMAND_SIZE];
  makeStartStopCommand(bytes, start);
  dravex_opaque_data_t cmd{SICKLDMRS_COMMAND_SIZE, bytes};
  opaque->PutMsg(incoming_queue, DRAVEX_MSGTYPE_CMD, DRAVEX_OPAQUE_CMD_DATA, &cmd, sizeof cmd,
                 NULL);
}

int sickLDMRS::MainSetup() {
  DRAVEX_WARN("warning : Setting up sickLDMRS driver\n");
  // Subscribing to its own address would have the driver feed itself.
  if (Device::MatchDeviceAddress(opaque_id, provided_addr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self\n");
    return -1;
  }
  opaque = SubscribeRequired(this, opaque_id, "opaque");
  if (!opaque) return -1;
  SendCommand(true);
  DRAVEX_WARN("warning : sickLDMRS driver ready\n");
  return 0;
}

void sickLDMRS::MainQuit() {
  // The stop command has to go out while the device is still subscribed and the pointer set.
  SendCommand(false);
  DRAVEX_WARN("warning : sickLDMRS driver shutting down\n");
  if (opaque) opaque->Unsubscribe(incoming_queue);
  opaque = NULL;
  DRAVEX_WARN("warning : sickLDMRS driver has been shutdown\n");
}

void sickLDMRS::Main() {
  for (;;) {
    ProcessMessages();
    // Looks again at bytes already buffered, since an earlier call may have returned with some of
    // them unsearched.
    ProcessLaserData();
    if (!Wait(1.0)) DRAVEX_WARN("warning : No TCP data received within 1s, possible loss of connection\n");
    TestCancel();
  }
}

// Takes the byte chunks of the opaque device and returns -1 for other messages. Chunk borders mean
// nothing here: a message may be spread over several chunks, or one chunk may hold several
// messages.
int sickLDMRS::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  (void)reply_queue;
  if (!Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE, opaque_id))
    return -1;
  auto* chunk = RecordOf<dravex_opaque_data_t>(hdr, data);
  if (!chunk || (chunk->data_count && !chunk->data)) return 0;
  if (!rx.Append(chunk->data, chunk->data_count)) {
    DRAVEX_WARN("warning : sickLDMRS driver Buffer Full\n");
    return 0;
  }
  ProcessLaserData();
  return 0;
}

// Takes complete messages off the front of rx until too little is left. buf is fetched once, so
// the loop relies on Drop moving the remaining bytes to the front. A rejected message loses just
// its first byte, which lets the search find a real start hidden inside it.
void sickLDMRS::ProcessLaserData() {
  unsigned char* buf = rx.Data();
  while (rx.Count() > kHeaderBytes) {
    int start = -1;
    for (int i = 0; i <= rx.Count() - 25; i++) {
      if (buf[i] == 0xAF && buf[i + 1] == 0xFE && buf[i + 2] == 0xC0 && buf[i + 3] == 0xC2) {
        start = i;
        break;
      }
    }
    if (start < 0) {
      // Starts up to Count() - 25 have been tested; the last 24 bytes stay, as a start mark may
      // begin there and be completed by the next chunk.
      rx.Drop(rx.Count() - kHeaderBytes);
      return;
    }
    rx.Drop(start);

    // In 64 bits: the size is the scanner's word and may be anything.
    int64_t size = Be32(buf + 8);
    // A body that can never fit would leave the search waiting for bytes forever. With the default
    // buffer of 100000, sizes up to 99976 pass.
    if (size > (int64_t)buffer_size - kHeaderBytes) {
      DRAVEX_WARN("warning : sickLDMRS: Requested Size of data is larger than the buffer size\n");
      rx.Drop(1);
      return;
    }
    // The message is not complete yet. It stays at the front of rx, and the next chunk brings the
    // search back here.
    if (size > rx.Count() - kHeaderBytes) return;
    int s = (int)size;
    const unsigned char* body = buf + kHeaderBytes;

    uint16_t type = Be16(buf + 14);
    if (type == kScanData) {
      if (s < kScanHeaderBytes) {
        DRAVEX_WARN("warning : sickLDMRS- bad data count (%d)\n\n", s);
        rx.Drop(1);
        continue;
      }
      if (s == kScanHeaderBytes) {
        DRAVEX_MSG(1, "LUX - no scans returned\n");
      } else {
        int points = Be16(body + 34);
        // The point count in the body must account for its size exactly, which keeps PublishScan
        // from reading past the body. As a size of 46 was handled above, at least one point gets
        // through.
        if (s != kScanHeaderBytes + kPointBytes * points) {
          DRAVEX_WARN("warning : sickLDMRS - data size mismatch, size = %d, number of scans = %d\n\n",
                      s, points);
          rx.Drop(1);
          continue;
        }
        PublishScan(body, points);
      }
    } else if (type == kCommandReply) {
      if (s != 2)
        DRAVEX_ERROR("error   : Ibeo LUX: Only set mode ack returns are currently supported\n");
      if (s >= 2 && (body[1] & 0x80))
        DRAVEX_ERROR("error   : Ibeo LUX: The laser returned a failed flag for the command message sent\n");
    } else {
      DRAVEX_WARN("warning : Ibeo LUX got a unrecognised responce type\n");
    }
    // Comes last because body points into rx. Replies and unknown types are dropped whole as well.
    rx.Drop(kHeaderBytes + s);
  }
}

// Converts the points that pass the layer and echo filters and publishes them as ranges with an
// angle each. The arrays are sized for all the points, so kept cannot outgrow them; a scan with
// every point filtered out is still published, with a count of 0.
void sickLDMRS::PublishScan(const unsigned char* body, int points) {
  dravex_laser_data_angles_t scan;
  memset(&scan, 0, sizeof scan);
  scan.max_range = kMaxRange;
  scan.id = Be16(body + 6);
  scan.ranges = (float*)calloc((size_t)points, sizeof(float));
  scan.angles = (float*)calloc((size_t)points, sizeof(float));
  if (intensity != 0) scan.intensity = (uint8_t*)calloc((size_t)points, 1);
  if (!scan.ranges || !scan.angles || (intensity != 0 && !scan.intensity)) {
    DRAVEX_ERROR("error   : sickLDMRS: out of memory for a scan of %d points\n", points);
  } else {
    uint32_t kept = 0;
    for (int i = 0; i < points; i++) {
      const unsigned char* p = body + kScanHeaderBytes + kPointBytes * i;
      int point_layer = p[2];
      int point_echo = p[3];
      if (layer != -1 && layer != point_layer) continue;
      if (echo != -1 && echo != point_echo) continue;
      // Signed, in 1/32 degree. Values above 180 degrees (5760) are brought round by a full turn:
      // 11200 becomes -320, which is -10 degrees or about -0.1745 rad.
      int t = (int16_t)Be16(p + 4);
      if (t > 5760) t -= 11520;
      // Centimetres to metres: 1234 gives 12.34.
      scan.ranges[kept] = (float)(Be16(p + 6) / 100.0);
      scan.angles[kept] = (float)(t * 0.01745329251994 / 32);
      if (scan.intensity) {
        int value = 0;
        switch (intensity) {
          case 1:
            // Capped rather than cut to its low byte: 300 becomes 255, not 44.
            value = std::min<int>(Be16(p + 8), 255);
            break;
          case 2:
            value = point_echo;
            break;
          case 3:
            value = point_layer;
            break;
          default:
            // No source named: the intensities are published as 0.
            break;
        }
        scan.intensity[kept] = (uint8_t)value;
      }
      kept++;
    }
    scan.ranges_count = scan.angles_count = kept;
    scan.intensity_count = intensity != 0 ? kept : 0;
    Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCANANGLE, &scan, sizeof scan,
            NULL);
  }
  // Reached on both paths; free accepts NULL, so a failed or skipped allocation needs no test.
  free(scan.ranges);
  free(scan.angles);
  free(scan.intensity);
}
