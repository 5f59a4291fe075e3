// The blob finder driver: camera images to UYVY, segmentation, blobs, and
// the colour requests.
#include "cmvisionbf.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "cmvision.h"
#include "conversions.h"
#include "dravex/configfile.h"
#include "dravex/device.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/jpeg.h"
#include "helpers.h"

namespace {

// The largest image segmented, in pixels (the segmenter's limit).
const uint64_t kMaxPixels = 4096 * 4096;

// The comparison is made while the value is still unsigned, so 4000000000 gives 255 instead of
// turning into a negative int.
int Channel255(uint32_t v) { return v > 255 ? 255 : (int)v; }

}  // namespace

CMVisionBF::CMVisionBF(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, true, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN, DRAVEX_BLOBFINDER_CODE) {
  // A base class failure leaves its own error in place, and no key of the section is read.
  if (GetError() != 0) return;
  debuglevel = cf->ReadInt(section, "debuglevel", 0);
  // Relative to the configuration file's directory.
  colorfile = cf->ReadFilename(section, "colorfile", "");
  // Kept in 16 bits, as the segmenter's areas are.
  minblobarea = (uint16_t)cf->ReadInt(section, "minblobarea", 20);
  // The default of 0 does not mean a ceiling of zero pixels: the tests get a 24-pixel region
  // through with it.
  maxblobarea = (uint16_t)cf->ReadInt(section, "maxblobarea", 0);
  // Only the address is stored here; MainSetup makes the subscription. Without one the driver is
  // left in error and its configuration fails.
  if (cf->ReadDeviceAddr(&camera_addr, section, "requires", DRAVEX_CAMERA_CODE, -1, NULL) != 0) {
    DRAVEX_ERROR("error   : this driver requires a camera in the .cfg file\n");
    SetError(-1);
    return;
  }
}

// Defined here, where cmvision.h is included, because unique_ptr needs the complete CMVision type
// to delete it and the header only declares the class.
CMVisionBF::~CMVisionBF() = default;

Driver* CMVision_Init(ConfigFile* cf, int section) { return new CMVisionBF(cf, section); }

void cmvision_Register(DriverTable* table) { table->AddDriver("cmvision", CMVision_Init); }

uint32_t CMVisionBF::BlobCoordinate(float centroid) {
  // Under the default rounding mode a centroid of 12.5 becomes 13, 10.0 becomes 10.5 and then 10,
  // and 11.0 becomes 11.5 and then 12.
  return (uint32_t)lrint((double)centroid + 0.5);
}

int CMVisionBF::MainSetup() {
  // A segmenter still held means that MainQuit has not run since the last set-up.
  if (mVision) {
    DRAVEX_ERROR("error   : CMVision server already initialized\n");
    return -1;
  }
  printf("CMVision server initializing...");
  fflush(stdout);
  camera = SubscribeRequired(this, camera_addr, "camera");
  // Leaving before the segmenter is created keeps mVision null, so a later set-up attempt gets
  // past the check above.
  if (!camera) return -1;
  mVision.reset(new CMVision);
  mVision->set_cmv_min_area(minblobarea);
  mVision->set_cmv_max_area(maxblobarea);
  // The zeroed width and height match no image that ProcessImage lets through, so the first image
  // after a set-up always makes ProcessImageData initialize the segmenter and read the colour
  // file.
  blob_data = dravex_blobfinder_data_t{};
  blobs = std::vector<dravex_blobfinder_blob_t>();
  vision_failed = false;
  puts("done.");
  return 0;
}

void CMVisionBF::MainQuit() {
  // The pointer is null when the subscription failed, and there is then nothing to undo.
  if (camera) camera->Unsubscribe(incoming_queue);
  camera = nullptr;
  mVision.reset();
  puts("CMVision server has been shutdown");
}

void CMVisionBF::Main() {
  // The loop has no exit of its own, so code placed after it would never run; clean-up belongs in
  // MainQuit.
  for (;;) {
    Wait();
    ProcessMessages();
  }
}

int CMVisionBF::ProcessMessage(QueuePointer& reply_queue, dravex_msghdr_t* hdr, void* data) {
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, camera_addr)) {
    if (!data || hdr->size != sizeof(dravex_camera_data_t)) return -1;
    return ProcessImage(static_cast<dravex_camera_data_t*>(data)) ? 0 : -1;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_BLOBFINDER_REQ_SET_COLOR,
                            provided_addr)) {
    // The handler publishes the ACK or the NACK itself, so the result is 0 even for a refused
    // request.
    ProcessBlobfinderReqSetColor(reply_queue, hdr, data);
    return 0;
  }
  if (Message::MatchMessage(hdr, DRAVEX_MSGTYPE_REQ, DRAVEX_BLOBFINDER_REQ_GET_COLOR,
                            provided_addr)) {
    ProcessBlobfinderReqGetColor(reply_queue, hdr, data);
    return 0;
  }
  return -1;
}

bool CMVisionBF::ProcessImage(const dravex_camera_data_t* image) {
  if (image->format != DRAVEX_CAMERA_FORMAT_RGB888) {
    DRAVEX_ERROR("error   : No support for formats other than DRAVEX_CAMERA_FORMAT_RGB888\n");
    return false;
  }
  // An empty image counts as handled but publishes no blobs.
  if (image->width == 0 || image->height == 0) return true;
  uint64_t pixels = (uint64_t)image->width * image->height;
  // Each side must fit the 16-bit members, and the area is checked apart from that: 65535 x 1
  // passes, while 4096 x 4097 is one row too many. The product is taken in 64 bits, so it cannot
  // wrap first.
  if (image->width > 0xFFFF || image->height > 0xFFFF || pixels > kMaxPixels) {
    DRAVEX_ERROR("error   : cmvision: an image of %u x %u is too large\n", image->width,
                 image->height);
    return false;
  }
  bool jpeg = image->compression == DRAVEX_CAMERA_COMPRESS_JPEG;
  if (!((jpeg && image->bpp == 24) || (!jpeg && (image->bpp == 24 || image->bpp == 32)))) {
    DRAVEX_ERROR("error   : Unsupported depth %u\n", image->bpp);
    return false;
  }
  if (!image->image && image->image_count > 0) return false;
  // A raw image may carry more bytes than it needs, never fewer: 32 x 24 at 24 bits needs 2304.
  if (!jpeg && image->image_count < pixels * image->bpp / 8) return false;

  // The buffers are kept from image to image and replaced only when the size changes. For 32 x 24
  // they hold 1536 bytes of UYVY and 2304 of RGB; an odd pixel count gets a whole last pair.
  if (image->width != width || image->height != height || uyvy.empty() || rgb.empty()) {
    width = (uint16_t)image->width;
    height = (uint16_t)image->height;
    uyvy = std::vector<unsigned char>((size_t)(pixels + 1) / 2 * 4);
    rgb = std::vector<unsigned char>((size_t)pixels * 3);
  }

  const unsigned char* source = rgb.data();
  if (jpeg) {
    // The decoder has to fill the buffer exactly. Any other result means a failure or an image
    // whose size differs from the one in the record.
    if (jpeg_decompress(rgb.data(), (int)rgb.size(), image->image, (int)image->image_count) !=
        (int)rgb.size())
      return false;
  } else if (image->bpp == 24) {
    // A raw 24-bit image is converted straight from the message, without a copy into rgb.
    source = image->image;
  } else {
    for (uint64_t i = 0; i < pixels; ++i) memcpy(&rgb[3 * i], image->image + 4 * i, 3);
  }
  rgb2uyvy(source, uyvy.data(), (int64_t)pixels);
  ProcessImageData();
  return true;
}

void CMVisionBF::ProcessImageData() {
  if (vision_failed) return;
  // blob_data holds the size the segmenter was last set up for, so this is true for the first
  // image and after each size change. The colour file is read again each time.
  if (blob_data.width != width || blob_data.height != height) {
    // Until the next set-up nothing more is segmented: the server goes on.
    vision_failed = true;
    if (!mVision->initialize(width, height)) {
      DRAVEX_ERROR("error   : Vision init failed.\n");
      return;
    }
    if (!colorfile || !*colorfile) {
      DRAVEX_ERROR("error   : No color file given; the \"colorfile\" key names it\n");
      return;
    }
    if (!mVision->loadOptions(colorfile)) {
      DRAVEX_ERROR("error   : Error loading color file\n");
      return;
    }
    vision_failed = false;
    blob_data.width = width;
    blob_data.height = height;
    printf("cmvision using camera: [w %d h %d]\n", width, height);
    fflush(stdout);
  }

  // A frame that fails is dropped by itself: vision_failed stays clear and the next image is
  // tried.
  if (!mVision->processFrame(uyvy.data())) {
    DRAVEX_ERROR("error   : Frame error.\n");
    return;
  }

  // The vector only grows, and its entries are reused from one frame to the next. Those from count
  // onward are left over from earlier frames, so readers must go by blobs_count and not by the
  // vector's size.
  size_t count = 0;
  for (int ch = 0; ch < CMVision::MAX_COLORS; ++ch) {
    CMVision::rgb c = mVision->getColorVisual(ch);
    mVision->getColorInfo(ch);
    for (CMVision::region* r = mVision->getRegions(ch); r; r = r->next) {
      if (count == blobs.size()) blobs.push_back(dravex_blobfinder_blob_t{});
      dravex_blobfinder_blob_t& b = blobs[count++];
      b.id = 0;
      // Packed as 0xRRGGBB: red 255 with no green or blue gives 0xFF0000.
      b.color = ((uint32_t)c.red << 16) + ((uint32_t)c.green << 8) + c.blue;
      b.area = (uint32_t)r->area;
      b.x = BlobCoordinate(r->cen_x);
      b.y = BlobCoordinate(r->cen_y);
      b.left = (uint32_t)r->x1;
      b.right = (uint32_t)r->x2;
      b.top = (uint32_t)r->y1;
      b.bottom = (uint32_t)r->y2;
      b.range = 0;
    }
  }
  blob_data.blobs_count = (uint32_t)count;
  if (debuglevel) TestPattern();
  // The pointer is taken last because both push_back above and the resize in TestPattern can move
  // the storage.
  blob_data.blobs = blobs.data();
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_BLOBFINDER_DATA_BLOBS, &blob_data,
          sizeof blob_data);
}

// Overwrites position, box and colour of the first three blobs, whatever was segmented. A 320 x
// 240 image gives centres at x 64, 128 and 192 with y 120, coloured 0xFF, 0xFF00 and 0xFF0000.
void CMVisionBF::TestPattern() {
  if (blobs.size() < 3) blobs.resize(3, dravex_blobfinder_blob_t{});
  blob_data.blobs_count = 3;
  for (uint32_t i = 0; i < 3; ++i) {
    dravex_blobfinder_blob_t& b = blobs[i];
    b.x = (uint32_t)(width / 5) * (i + 1);
    b.y = (uint32_t)(height / 2);
    b.left = b.x - 10;
    b.right = b.x + 10;
    b.top = b.y + 10;
    b.bottom = b.y - 10;
    b.color = 0xFFu << (8 * i);
  }
}

void CMVisionBF::Print() {
  for (uint32_t i = 0; i < blob_data.blobs_count; ++i) {
    const dravex_blobfinder_blob_t& b = blobs[i];
    printf("%i: ", (int)i);
    for (uint32_t v : {b.x, b.y, b.top, b.left, b.bottom}) printf("%i, ", (int)v);
    printf("%i\n", (int)b.right);
  }
  puts("-----");
}

void CMVisionBF::ProcessBlobfinderReqSetColor(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                                              void* data) {
  auto refuse = [&] {
    Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_NACK,
            DRAVEX_BLOBFINDER_REQ_SET_COLOR);
  };
  if (!data || hdr->size != sizeof(dravex_blobfinder_color_config_t)) return refuse();
  auto* c = static_cast<dravex_blobfinder_color_config_t*>(data);
  // The channel is unsigned, so this one test covers the whole range of 0 to 31.
  if (c->channel > 31) {
    DRAVEX_ERROR(
        "error   : CMVisionBF::ProcessBlobfinderReqSetColor data->channel out of range\n");
    return refuse();
  }
  // The box is 0 to 255 per colour; larger values are held there.
  YuvColour low = RgbToYuv(Channel255(c->red_min), Channel255(c->green_min),
                           Channel255(c->blue_min));
  // Both corners go through the conversion that the pixels go through. With red 255 and the others
  // 0 in both, Y is 76 to 76, U 85 to 85 and V 255 to 255, which a pure red pixel meets exactly.
  YuvColour high = RgbToYuv(Channel255(c->red_max), Channel255(c->green_max),
                            Channel255(c->blue_max));
  printf(" colorinfo (%d:%d,%d,%d,%d,%d,%d)\n", (int)c->channel, low.y, high.y, low.u, high.u,
         low.v, high.v);
  fflush(stdout);
  mVision->setThreshold((int)c->channel, low.y, high.y, low.u, high.u, low.v, high.v);
  Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_BLOBFINDER_REQ_SET_COLOR);
}

void CMVisionBF::ProcessBlobfinderReqGetColor(QueuePointer& reply_queue, dravex_msghdr_t* hdr,
                                              void* data) {
  // A malformed request is refused without a body, since there is no channel to echo.
  if (!data || hdr->size != sizeof(dravex_blobfinder_color_config_t)) {
    puts("ERROR! -1");
    Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_NACK,
            DRAVEX_BLOBFINDER_REQ_GET_COLOR);
    return;
  }
  // Zeroed first, so a refusal below carries the channel asked for and zeros for the thresholds.
  dravex_blobfinder_color_config_t reply{};
  reply.channel = static_cast<dravex_blobfinder_color_config_t*>(data)->channel;
  bool ok = false;
  if (reply.channel > 31) {
    DRAVEX_ERROR(
        "error   : CMVisionBF::ProcessBlobfinderReqGetColor data->channel out of range\n");
  } else {
    int yl, yh, ul, uh, vl, vh;
    ok = mVision->getThreshold((int)reply.channel, yl, yh, ul, uh, vl, vh);
    if (!ok) {
      DRAVEX_ERROR("error   : CMVisionBF::ProcessBlobfinderReqGetColor could not read the "
                   "thresholds\n");
    } else {
      // The thresholds in YUV, as the segmenter keeps them.
      reply.red_min = (uint32_t)yl;
      reply.red_max = (uint32_t)yh;
      reply.green_min = (uint32_t)ul;
      reply.green_max = (uint32_t)uh;
      reply.blue_min = (uint32_t)vl;
      reply.blue_max = (uint32_t)vh;
    }
  }
  if (ok) {
    printf("test: %d %d %d \n", (int)reply.channel, (int)reply.red_min, (int)reply.red_max);
    fflush(stdout);
    Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_ACK, DRAVEX_BLOBFINDER_REQ_GET_COLOR,
            &reply, sizeof reply);
  } else {
    printf("ERROR! %d\n", -1);
    fflush(stdout);
    Publish(provided_addr, reply_queue, DRAVEX_MSGTYPE_RESP_NACK, DRAVEX_BLOBFINDER_REQ_GET_COLOR,
            &reply, sizeof reply);
  }
}
