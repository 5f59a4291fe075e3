// The S3000 telegram search, its check value and the scan it carries.
#include "sicks3000.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/requestrelay.h"
#include "helpers.h"

namespace {

// The scanner's default field: -135 to +135 degrees at 0.5 degree.
const float kDefaultMaxAngle = 2.3561945f;
// Angles are held in radians throughout. 270 degrees at this step make 541 readings, both ends
// included.
const float kDefaultResolution = 0.008726646f;
// The field of a 761-reading telegram: -95 to +95 degrees at 0.25 degree.
const float kWideMaxAngle = 1.6580628f;
// 190 degrees / 0.25 = 760 steps, hence the 761 readings that SetScannerParams looks for.
const float kWideResolution = 0.004363323f;
const float kMaxRange = 49.0f;

// Bytes before the first reading, and the readings' share of the word count.
const int kHeaderBytes = 24;
// The word count starts at byte 4 and includes the check value: 20 header bytes plus 2 check bytes
// are 11 words. A scan of 541 readings has 552 words, so size is 1104 and the telegram 1108 bytes,
// which is 24 + 1082 + 2.
const int kHeaderWords = 11;

// Each entry is the result of shifting one byte through the polynomial 0x1021 bit by bit, so
// CreateCRC needs one lookup per byte. Entry 1, for example, is 0x1021.
struct CrcTable {
  uint16_t entry[256];
  CrcTable() {
    for (int i = 0; i < 256; i++) {
      uint16_t crc = (uint16_t)(i << 8);
      for (int bit = 0; bit < 8; bit++)
        crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
      entry[i] = crc;
    }
  }
};

const CrcTable kCrcTable;

}  // namespace

Driver* SickS3000_Init(ConfigFile* cf, int section) { return new SickS3000(cf, section); }

void sicks3000_Register(DriverTable* table) { table->AddDriver("sicks3000", SickS3000_Init); }

SickS3000::SickS3000(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_LASER_CODE),
      buffer_size(64000),
      mirror("mirror", 0, false),
      params_fixed(false),
      pose{0, 0, 0},
      size{0.15, 0.15},
      opaque(NULL) {
  memset(&data_packet, 0, sizeof data_packet);
  memset(&config, 0, sizeof config);
  memset(&opaque_id, 0, sizeof opaque_id);
  // Scans and configuration answers each carry the geometry, so both records must be changed
  // together, here and in SetScannerParams.
  data_packet.min_angle = config.min_angle = -kDefaultMaxAngle;
  data_packet.max_angle = config.max_angle = kDefaultMaxAngle;
  data_packet.resolution = config.resolution = kDefaultResolution;
  data_packet.max_range = config.max_range = kMaxRange;

  buffer_size = cf->ReadInt(section, "buffer_size", 64000);
  rx.Resize(buffer_size);
  RegisterProperty("mirror", &mirror, cf, section);
  for (int i = 0; i < 3; i++) pose[i] = cf->ReadTupleLength(section, "pose", i, 0.0);

  if (cf->ReadDeviceAddr(&opaque_id, section, "requires", DRAVEX_OPAQUE_CODE, -1, NULL) != 0) {
    puts("No Opaque driver specified");
    fflush(stdout);
    SetError(-1);
    return;
  }
}

SickS3000::~SickS3000() {}

// Starts from 0xFFFF and works high byte first. A length of zero or less returns 0xFFFF unchanged.
uint16_t SickS3000::CreateCRC(const unsigned char* data, int len) {
  uint16_t crc = 0xFFFF;
  for (int i = 0; i < len; i++)
    crc = (uint16_t)((crc << 8) ^ kCrcTable.entry[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

int SickS3000::MainSetup() {
  DRAVEX_MSG(2, "Laser initialising\n");
  if (Device::MatchDeviceAddress(opaque_id, provided_addr)) {
    DRAVEX_ERROR("error   : attempt to subscribe to self\n");
    return -1;
  }
  opaque = SubscribeRequired(this, opaque_id, "opaque");
  if (!opaque) return -1;
  DRAVEX_MSG(2, "laser ready\n");
  return 0;
}

void SickS3000::MainQuit() {
  if (opaque) opaque->Unsubscribe(incoming_queue);
  opaque = NULL;
  DRAVEX_MSG(2, "laser shutdown\n");
}

// The worker does nothing on its own: scans are produced inside ProcessMessage whenever the opaque
// device delivers bytes.
void SickS3000::Main() {
  for (;;) {
    Wait();
    TestCancel();
    ProcessMessages();
  }
}

int SickS3000::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_OPAQUE_DATA_STATE, opaque_id)) {
    auto* chunk = RecordOf<dravex_opaque_data_t>(hdr, data);
    // A chunk that claims bytes but has no pointer is dropped; an empty one may have none.
    if (!chunk || (chunk->data_count && !chunk->data)) return 0;
    if (!rx.Append(chunk->data, chunk->data_count)) {
      DRAVEX_WARN("warning : S3000 Buffer Full\n");
      return 0;
    }
    ProcessLaserData();
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_GEOM, provided_addr)) {
    dravex_laser_geom_t geom;
    memset(&geom, 0, sizeof geom);
    geom.pose.x = pose[0];
    geom.pose.y = pose[1];
    geom.pose.yaw = pose[2];
    geom.size.width = size[0];
    geom.size.length = size[1];
    Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_LASER_REQ_GET_GEOM, &geom,
            sizeof geom, NULL);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_LASER_REQ_GET_CONFIG, provided_addr)) {
    Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_LASER_REQ_GET_CONFIG,
            &config, sizeof config, NULL);
    return 0;
  }
  return -1;
}

// Any count other than 761 keeps the present geometry and leaves params_fixed false, so the next
// telegram is looked at again. Once 761 has been seen, the wide field stays.
void SickS3000::SetScannerParams(int readings) {
  if (readings != 761) return;
  data_packet.min_angle = config.min_angle = -kWideMaxAngle;
  data_packet.max_angle = config.max_angle = kWideMaxAngle;
  data_packet.resolution = config.resolution = kWideResolution;
  data_packet.max_range = config.max_range = kMaxRange;
  params_fixed = true;
}

// Chunks need not line up with telegrams, so this takes every complete telegram off the front of
// rx and leaves an unfinished one for the next call.
void SickS3000::ProcessLaserData() {
  // Fetched once and used after every Drop, so Drop must move the remaining bytes to the front of
  // the same storage.
  unsigned char* buf = rx.Data();
  while (rx.Count() > 21) {
    int start = -1;
    for (int i = 0; i <= rx.Count() - 23; i++) {
      if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 0 && buf[i + 3] == 0 &&
          buf[i + 4] == 0 && buf[i + 5] == 0) {
        start = i;
        break;
      }
    }
    if (start < 0) {
      // The last 22 bytes were not tried as a start and may hold the beginning of a telegram. Of
      // 100 bytes, starts 0 to 77 were tested, so 78 are dropped.
      rx.Drop(rx.Count() - 22);
      return;
    }
    rx.Drop(start);

    // The word count has its high byte first, unlike the check value and the readings, which have
    // the low byte first.
    int words = (buf[6] << 8) | buf[7];
    int size = 2 * words;
    // A telegram that cannot fit would never become complete, and the test below would wait for it
    // forever.
    if (size > buffer_size - 26) {
      DRAVEX_WARN("warning : S3000: Requested Size of data is larger than the buffer size\n");
      rx.Drop(1);
      return;
    }
    if (size > rx.Count() - 4) return;

    // Covers everything from byte 4 up to the check value. With a word count of 0 or 1 the result
    // is 0xFFFF while the stored bytes are header zeros, so such a telegram cannot pass.
    uint16_t crc = CreateCRC(buf + 4, size - 2);
    uint16_t stored = (uint16_t)(buf[size + 2] | (buf[size + 3] << 8));
    if (crc != stored) {
      DRAVEX_WARN("warning : S3000: Checksum's dont match, thats bad (data packet size %d)\n\n",
                  size);
      // Only one byte goes, because the match may have been a false start: with seven zeros in a
      // row the first match is one byte early, and the real header follows.
      rx.Drop(1);
      continue;
    }

    if (buf[20] != buf[21]) {
      DRAVEX_WARN("warning : S3000: Bad type header bytes dont match\n\n");
    } else if (buf[20] == 0xAA) {
      DRAVEX_WARN("warning : S3000: We got a I/O data packet we dont know what to do with it\n\n");
    } else if (buf[20] == 0xBB) {
      int readings = words - kHeaderWords;
      if (readings < 0) {
        DRAVEX_WARN("warning : S3000: bad data count (%d)\n\n", readings);
      } else {
        if (!params_fixed) SetScannerParams(readings);
        data_packet.ranges_count = (uint32_t)readings;
        data_packet.ranges = readings ? (float*)calloc((size_t)readings, sizeof(float)) : NULL;
        if (readings && !data_packet.ranges) {
          DRAVEX_ERROR("error   : S3000: out of memory for a scan of %d readings\n", readings);
          data_packet.ranges_count = 0;
        } else {
          // Read for each telegram, so a change of the property takes effect with the next scan.
          bool reversed = mirror.GetValue() == 1;
          for (int j = 0; j < readings; j++) {
            const unsigned char* r = buf + kHeaderBytes + 2 * j;
            // The low 13 bits are the distance in centimetres; the upper three are masked off.
            // 0x23E8 becomes 0x03E8 = 1000, published as 10.0 metres.
            int cm = (r[0] | (r[1] << 8)) & 0x1FFF;
            data_packet.ranges[reversed ? readings - 1 - j : j] = (float)(cm / 100.0);
          }
          Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_LASER_DATA_SCAN, &data_packet,
                  sizeof data_packet, NULL);
        }
        // The readings last only until Publish returns. Clearing the pointer and the count keeps
        // data_packet, which lives on between telegrams, from referring to freed memory.
        free(data_packet.ranges);
        data_packet.ranges = NULL;
        data_packet.ranges_count = 0;
      }
    } else if (buf[20] == 0xCC) {
      DRAVEX_WARN("warning : We got a reflector data packet we dont know what to do with it\n\n");
    } else {
      DRAVEX_WARN("warning : We got an unknown packet\n\n");
    }
    // Reached by telegrams of other types too: their check value was right, so the whole length
    // can be skipped.
    rx.Drop(size + 4);
  }
}
