// The CMUcam2 driver: configuration, the blob and frame cycles, the ptz
// head in radians and the blobfinder requests.
#include "cmucam2.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

namespace {

// The servo's zoom: a fixed field of view of 45 degrees.
const float kZoom = (float)(45.0 * M_PI / 180.0);

// A configured colour limit as the camera takes it.
uint16_t Limit(double v) {
  // Written as a negation so that NaN, which fails every comparison, also becomes 0. The cast
  // below then sees only values that fit 16 bits.
  if (!(v > 0)) return 0;
  if (v > 65535) return 65535;
  return (uint16_t)v;
}

// The value is unsigned, so only the top needs holding: 70000 becomes 65535 instead of wrapping to
// 4464.
uint16_t Limit32(uint32_t v) { return v > 65535 ? 65535 : (uint16_t)v; }

}  // namespace

Cmucam2::Cmucam2(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN) {
  // Any setting other than 2 selects blob tracking.
  mode = cf->ReadInt(section, "bloborcamera", 1) == 2 ? 2 : 1;
  if (mode == 1) {
    num_blobs = cf->ReadInt(section, "num_blobs", 1);
    // The colour requests write colour 0, and the blob array is sized by it.
    if (num_blobs < 1) {
      DRAVEX_ERROR("error   : num_blobs must be at least 1\n");
      SetError(-1);
      return;
    }
    if (num_blobs > kMaxBlobs) {
      DRAVEX_ERROR("error   : num_blobs must be at most %d\n", kMaxBlobs);
      SetError(-1);
      return;
    }
  }
  // Camera mode still keeps one entry, because the blobfinder requests use colours[0] in either
  // mode.
  colours.assign(mode == 1 ? (size_t)num_blobs : 1, color_config{});
  for (int i = 0; i < num_blobs; ++i) {
    char key[32];
    snprintf(key, sizeof key, "color%d", i);
    // The pointers follow the order of the configured tuple: minimum then maximum for red, green
    // and blue. An element that is absent takes 16.
    uint16_t* limits[6] = {&colours[i].rmin, &colours[i].rmax, &colours[i].gmin,
                           &colours[i].gmax, &colours[i].bmin, &colours[i].bmax};
    for (int j = 0; j < 6; ++j) *limits[j] = Limit(cf->ReadTupleFloat(section, key, j, 16));
  }

  // Each of the three interfaces is optional. Its flag is set only once it has been added, and
  // later decides both whether data is published on it and whether its messages are accepted.
  if (cf->ReadDeviceAddr(&blobfinder_addr, section, "provides", DRAVEX_BLOBFINDER_CODE, -1,
                         NULL) == 0) {
    if (AddInterface(blobfinder_addr) != 0) {
      SetError(-1);
      return;
    }
    has_blobfinder = true;
  }
  if (cf->ReadDeviceAddr(&camera_addr, section, "provides", DRAVEX_CAMERA_CODE, -1, NULL) == 0) {
    if (AddInterface(camera_addr) != 0) {
      SetError(-1);
      return;
    }
    has_camera = true;
  }
  if (cf->ReadDeviceAddr(&ptz_addr, section, "provides", DRAVEX_PTZ_CODE, -1, NULL) == 0) {
    if (AddInterface(ptz_addr) != 0) {
      SetError(-1);
      return;
    }
    has_ptz = true;
  }

  device_path = cf->ReadString(section, "devicepath", NULL);
  if (!device_path) {
    DRAVEX_ERROR("error   : must specify devicepath\n");
    SetError(-1);
    return;
  }
}

Cmucam2::~Cmucam2() = default;

Driver* Cmucam2_Init(ConfigFile* cf, int section) { return new Cmucam2(cf, section); }

void cmucam2_Register(DriverTable* table) { table->AddDriver("cmucam2", Cmucam2_Init); }

int Cmucam2::MainSetup() {
  fflush(stdout);
  // Every later exchange with the camera uses this descriptor, until MainQuit closes it and puts
  // it back to -1.
  port_fd = open_port(device_path);
  if (port_fd < 0) {
    printf("Camera connection failed!\n");
    fflush(stdout);
    return -1;
  }
  auto_servoing(port_fd, 0);
  return 0;
}

void Cmucam2::MainQuit() {
  // The stop command has to go out while the port is still open. It also covers a blob cycle that
  // ended early with tracking still on.
  stop_tracking(port_fd);
  close_port(port_fd);
  port_fd = -1;
  // Assigning empty vectors gives the storage back, where clear() would keep the capacity. The
  // data structures may still point into the old buffers, so Main resets them before a new run
  // uses them.
  blobs = std::vector<dravex_blobfinder_blob_t>();
  frame.reset();
  image = std::vector<uint8_t>();
}

void Cmucam2::Main() {
  blob_data = dravex_blobfinder_data_t{};
  ptz_data = dravex_ptz_data_t{};
  camera_data = dravex_camera_data_t{};
  if (mode == 1)
    blobs.assign((size_t)num_blobs, dravex_blobfinder_blob_t{});
  else
    frame.reset(new packet_f);

  // Messages are handled on this same thread between cycles, so a request cannot break into a
  // cycle's exchange with the camera. A false from either cycle ends the loop.
  for (;;) {
    TestCancel();
    ProcessMessages();
    TestCancel();
    PublishPtz();
    if (!(mode == 1 ? BlobCycle() : FrameCycle())) return;
  }
}

void Cmucam2::PublishPtz() {
  // The servos are queried in every pass, even when no ptz interface is provided.
  int servo_pan = get_servo_position(port_fd, 0);
  int servo_tilt = get_servo_position(port_fd, 1);
  // A position the camera did not tell is no data.
  if (servo_pan == INT_MIN || servo_tilt == INT_MIN) return;
  // The servo counts degrees the opposite way to the interface, so the sign is turned here and
  // again in MoveServo. A servo at 30 is published as about -0.52 rad. The check above also keeps
  // INT_MIN, which has no positive counterpart, from being negated.
  ptz_data.pan = (float)(-servo_pan * M_PI / 180.0);
  ptz_data.tilt = (float)(-servo_tilt * M_PI / 180.0);
  ptz_data.zoom = kZoom;
  ptz_data.panspeed = 0;
  ptz_data.tiltspeed = 0;
  ptz_data.status = 0;
  if (has_ptz)
    Publish(ptz_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_PTZ_DATA_STATE, &ptz_data, sizeof ptz_data);
}

bool Cmucam2::BlobCycle() {
  uint32_t found = 0;
  // Colours are tracked one at a time: start, take a single packet, stop, then the next. Only one
  // colour is therefore tracked at once, and the packet belongs to the limits just sent.
  for (int i = 0; i < num_blobs; ++i) {
    const color_config& c = colours[i];
    track_blob(port_fd, c);
    packet_t p;
    if (!get_t_packet(port_fd, &p)) return false;
    stop_tracking(port_fd);
    dravex_blobfinder_blob_t b{};
    // The blob is reported in the middle colour of its limits, not a measured one. Limits of 16
    // and 240 give 128; midpoints of 128, 64 and 32 pack to 0x804020.
    uint32_t r = (uint8_t)((c.rmin + c.rmax) / 2);
    uint32_t g = (uint8_t)((c.gmin + c.gmax) / 2);
    uint32_t bl = (uint8_t)((c.bmin + c.bmax) / 2);
    b.color = (r << 16) + (g << 8) + bl;
    b.area = (uint32_t)p.blob_area;
    // Horizontal positions are doubled and vertical ones are not, so a middle_x of 40 is published
    // as 80. The left and right edges follow the same scale.
    b.x = (uint32_t)(2 * p.middle_x);
    b.y = (uint32_t)p.middle_y;
    b.left = (uint32_t)(2 * p.left_x);
    b.right = (uint32_t)(2 * p.right_x);
    b.top = (uint32_t)(p.left_y > p.right_y ? p.left_y : p.right_y);
    b.bottom = (uint32_t)(p.left_y > p.right_y ? p.right_y : p.left_y);
    b.id = 0;
    b.range = 0;
    // A colour with no area is left out and the rest close up: if the second of three is not seen,
    // the third lands at index 1 and the count is 2. found cannot pass num_blobs, the size of the
    // array.
    if (b.area != 0) blobs[found++] = b;
  }
  blob_data.width = CMUCAM_IMAGE_WIDTH;
  blob_data.height = CMUCAM_IMAGE_HEIGHT;
  blob_data.blobs_count = found;
  blob_data.blobs = blobs.data();
  // The message goes out even when nothing was found, with a count of 0, so subscribers learn that
  // the blobs are gone.
  if (has_blobfinder)
    Publish(blobfinder_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_BLOBFINDER_DATA_BLOBS, &blob_data,
            sizeof blob_data);
  return true;
}

bool Cmucam2::FrameCycle() {
  // The frame buffer is reused for each image, so it is cleared first to keep pixels of the last
  // one out.
  memset(frame.get(), 0, sizeof *frame);
  if (read_image(port_fd, -1, frame.get()) != 0) return false;
  int width = frame->xsize, height = frame->ysize;
  camera_data.width = (uint32_t)width;
  camera_data.height = (uint32_t)height;
  camera_data.bpp = 24;
  camera_data.format = DRAVEX_CAMERA_FORMAT_RGB888;
  camera_data.fdiv = 1;
  camera_data.compression = DRAVEX_CAMERA_COMPRESS_RAW;
  camera_data.image_count = (uint32_t)(width * height * 3);
  // The buffer must have its final size before its address is taken below, since growing it may
  // move it.
  image.resize(camera_data.image_count);
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) {
      // Pixels are packed row by row, three bytes each with no padding. With a width of 88, row 1,
      // column 2 starts at byte 3 * (2 + 88) = 270.
      uint8_t* px = &image[3 * ((size_t)j + (size_t)i * width)];
      px[0] = (uint8_t)frame->pixel[i][j].red;
      px[1] = (uint8_t)frame->pixel[i][j].green;
      px[2] = (uint8_t)frame->pixel[i][j].blue;
    }
  camera_data.image = image.data();
  if (has_camera)
    Publish(camera_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, &camera_data,
            sizeof camera_data);
  return true;
}

// A commanded angle in radians to the servo's whole degrees.
void Cmucam2::MoveServo(float radians, int* stored, int servo) {
  // NaN and infinity have no integer value, so such a command is dropped and the stored angle
  // stays as it was.
  if (!isfinite(radians)) return;
  double degrees = radians * 180.0 / M_PI;
  // Held where the conversion is defined; still beyond the servo's range.
  if (degrees > 1000) degrees = 1000;
  if (degrees < -1000) degrees = -1000;
  // The fraction is cut towards zero: 0.5 rad is 28.6 degrees, so 28 is stored and -28 goes to the
  // servo. A change within the same whole degree sends nothing.
  int whole = (int)degrees;
  if (whole == *stored) return;
  *stored = whole;
  // An angle out of range is stored but not sent: 2 rad stores 114 and the head stays put. A later
  // return to the old angle then differs from the stored one and is sent again.
  if (whole >= -90 && whole <= 90) set_servo_position(port_fd, servo, -whole);
}

int Cmucam2::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (has_ptz &&
      Message::MatchMessage(hdr, DRAVEX_MSGTYPE_CMD, DRAVEX_PTZ_CMD_STATE, ptz_addr)) {
    // The size is checked before the cast, so a short or empty body is refused and never read. The
    // requests below do the same.
    if (!data || hdr->size != sizeof(dravex_ptz_cmd_t)) return -1;
    auto* cmd = static_cast<dravex_ptz_cmd_t*>(data);
    MoveServo(cmd->pan, &pan, 0);
    MoveServo(cmd->tilt, &tilt, 1);
    return 0;
  }
  if (has_blobfinder && Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ,
                                              DRAVEX_BLOBFINDER_REQ_SET_COLOR, blobfinder_addr)) {
    if (!data || hdr->size != sizeof(dravex_blobfinder_color_config_t)) return -1;
    auto* c = static_cast<dravex_blobfinder_color_config_t*>(data);
    // The new limits are used from the next blob cycle on. Only the first colour can be changed
    // this way; the others keep their configured limits.
    color_config& target = colours[0];
    target.rmin = Limit32(c->red_min);
    target.rmax = Limit32(c->red_max);
    target.gmin = Limit32(c->green_min);
    target.gmax = Limit32(c->green_max);
    target.bmin = Limit32(c->blue_min);
    target.bmax = Limit32(c->blue_max);
    DRAVEX_MSG(1, "Cmucam2_blobfinder received new tracking color: [%d,%d,%d,%d,%d,%d]\n",
               target.rmin, target.rmax, target.gmin, target.gmax, target.bmin, target.bmax);
    Publish(blobfinder_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK,
            DRAVEX_BLOBFINDER_REQ_SET_COLOR);
    return 0;
  }
  if (has_blobfinder &&
      Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_BLOBFINDER_REQ_SET_IMAGER_PARAMS,
                            blobfinder_addr)) {
    if (!data || hdr->size != sizeof(dravex_blobfinder_imager_config_t)) return -1;
    auto* c = static_cast<dravex_blobfinder_imager_config_t*>(data);
    // Tracking may be on here: an earlier request of this kind, handled in the same pass, leaves
    // it running.
    stop_tracking(port_fd);
    imager_config ic{};
    ic.brightness = (uint16_t)c->brightness;
    ic.contrast = (uint16_t)c->contrast;
    ic.colormode = (uint8_t)c->colormode;
    ic.autogain = (uint8_t)c->autogain;
    // Success is 1 here, unlike read_image, which returns 0. A failure only logs a warning, and
    // the request is acknowledged either way.
    if (set_imager_config(port_fd, ic) != 1)
      DRAVEX_WARN("warning : Cmucam2_blobfinder set_imager_params failed!\n");
    // Tracking goes on with the first colour; the next cycle tracks each
    // colour again.
    track_blob(port_fd, colours[0]);
    Publish(blobfinder_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK,
            DRAVEX_BLOBFINDER_REQ_SET_IMAGER_PARAMS);
    return 0;
  }
  // Anything not matched ends here, including messages for an interface this driver was not
  // configured to provide.
  return -1;
}
