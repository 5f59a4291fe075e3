/*
 * Turns each incoming camera image into raw 24-bit RGB, filters its pixels by colour and grey
 * thresholds, and publishes the result as a new camera image. ProcessMessage passes input images
 * to FilterImage, which unpacks or decodes them, has FilterRgb fill a newly allocated image and
 * hands that over with the input's timestamp. FilterRgb works through tables where the channels
 * are independent and pixel by pixel otherwise; both ways rest on FilterPixel. The settings are
 * read once in the constructor and only read afterwards, while work_ is scratch space reused
 * between images.
 */
#include "camfilter.h"

#include <stdlib.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/jpeg.h"

CamFilter::CamFilter(ConfigFile* cf, int section) : ImageStage(cf, section) {
  if (GetError() != 0) return;
  static const char* const names[4] = {"r", "g", "b", "grey"};
  settings_.max_color_only = cf->ReadInt(section, "max_color_only", 0);
  // Index 3 is grey, a computed level and not a channel of the image. A min or max of -1 turns
  // that test off, and a passed of -1 lets the value through unchanged.
  for (int c = 0; c < 4; ++c) {
    std::string n = names[c];
    Channel& ch = settings_.ch[c];
    ch.min = cf->ReadInt(section, (n + "_min").c_str(), -1);
    ch.max = cf->ReadInt(section, (n + "_max").c_str(), -1);
    ch.above = cf->ReadInt(section, (n + "_above").c_str(), 255);
    ch.below = cf->ReadInt(section, (n + "_below").c_str(), 0);
    ch.passed = cf->ReadInt(section, (n + "_passed").c_str(), -1);
  }
}

CamFilter::~CamFilter() {}

namespace {

// The grey weights times each byte value, so that the per-pixel sum adds
// the same doubles in the same order as 0.299 r + 0.587 g + 0.114 b. In
// double precision a grey pixel of level v keeps level v.
struct GreyTables {
  double r[256], g[256], b[256];
  GreyTables() {
    for (int v = 0; v < 256; ++v) {
      r[v] = 0.299 * (double)v;
      g[v] = 0.587 * (double)v;
      b[v] = 0.114 * (double)v;
    }
  }
};
const GreyTables kGrey;

}  // namespace

// Reads all three inputs before it writes, so in and out may be the same pixel.
void CamFilter::FilterPixel(const Settings& s, const uint8_t* in, uint8_t* out) {
  int r = in[0], g = in[1], b = in[2];
  if (s.max_color_only) {
    int m = r > g ? r : g;
    if (b > m) m = b;
    // Channels that tie for the maximum all stay: 200, 200, 50 becomes 200, 200, 0. The grey level
    // and the tests below work on these reduced values.
    if (r < m) r = 0;
    if (g < m) g = 0;
    if (b < m) b = 0;
  }
  int grey = (int)(kGrey.r[r] + kGrey.g[g] + kGrey.b[b]);
  const Channel* ch = s.ch;
  // Grey's passed value sets the starting output: -2 writes the grey level to all three, -1 leaves
  // each channel to its own passed value, and any other value is written to all three.
  int gp = ch[3].passed;
  int o0, o1, o2;
  if (gp == -2) {
    o0 = o1 = o2 = grey;
  } else if (gp == -1) {
    o0 = ch[0].passed == -1 ? r : ch[0].passed;
    o1 = ch[1].passed == -1 ? g : ch[1].passed;
    o2 = ch[2].passed == -1 ? b : ch[2].passed;
  } else {
    o0 = o1 = o2 = gp;
  }
  // Thresholds are bytes; each test overrides what earlier ones wrote.
  if (ch[0].min >= 0 && r < (ch[0].min & 0xff)) o0 = ch[0].below;
  if (ch[1].min >= 0 && g < (ch[1].min & 0xff)) o1 = ch[1].below;
  if (ch[2].min >= 0 && b < (ch[2].min & 0xff)) o2 = ch[2].below;
  if (ch[3].min >= 0 && grey < (ch[3].min & 0xff)) o0 = o1 = o2 = ch[3].below;
  if (ch[0].max >= 0 && r > (ch[0].max & 0xff)) o0 = ch[0].above;
  if (ch[1].max >= 0 && g > (ch[1].max & 0xff)) o1 = ch[1].above;
  if (ch[2].max >= 0 && b > (ch[2].max & 0xff)) o2 = ch[2].above;
  if (ch[3].max >= 0 && grey > (ch[3].max & 0xff)) o0 = o1 = o2 = ch[3].above;
  out[0] = (uint8_t)o0;
  out[1] = (uint8_t)o1;
  out[2] = (uint8_t)o2;
}

void CamFilter::FilterRgb(const Settings& s, const uint8_t* in, size_t pixels,
                          uint8_t* out) {
  const Channel& grey = s.ch[3];
  // Each of these settings makes an output depend on more than its own input channel, which a
  // table of 256 entries cannot express.
  bool separable = !s.max_color_only && grey.min < 0 && grey.max < 0 && grey.passed != -2;
  if (!separable) {
    for (size_t i = 0; i < pixels; ++i) FilterPixel(s, in + 3 * i, out + 3 * i);
    return;
  }
  // Without grey tests each output channel depends on its own input channel
  // only: one table per channel, built through the pixel filter itself.
  uint8_t table[3][256];
  for (int v = 0; v < 256; ++v) {
    // One grey pixel fills an entry in all three tables, since no channel looks at the others
    // here.
    uint8_t px[3] = {(uint8_t)v, (uint8_t)v, (uint8_t)v}, o[3];
    FilterPixel(s, px, o);
    for (int c = 0; c < 3; ++c) table[c][v] = o[c];
  }
  for (size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
    out[0] = table[0][in[0]];
    out[1] = table[1][in[1]];
    out[2] = table[2][in[2]];
  }
}

int CamFilter::FilterImage(dravex_msghdr_t* hdr, dravex_camera_data_t* in) {
  if (in->width == 0 || in->height == 0) return -1;
  size_t pixels = (size_t)in->width * in->height;
  size_t size = pixels * 3;
  const uint8_t* rgb = NULL;
  if (in->compression == DRAVEX_CAMERA_COMPRESS_RAW) {
    rgb = camera_raw_to_rgb(in, &work_, false);
  } else if (in->compression == DRAVEX_CAMERA_COMPRESS_JPEG) {
    work_.resize(size);
    // A decode that does not fill exactly width x height x 3 bytes is dropped, so stale bytes in
    // work_ are not passed on.
    if (jpeg_decompress(work_.data(), (int)size, in->image, (int)in->image_count) !=
        (int)size) {
      DRAVEX_WARN("warning : camfilter: JPEG image of %ux%u does not decode; dropped\n",
                  in->width, in->height);
      return -1;
    }
    rgb = work_.data();
  } else {
    DRAVEX_WARN("warning : unsupported compression scheme (not good)\n");
    return -1;
  }
  // Reached with null when the raw image could not be converted.
  if (!rgb) return -1;

  dravex_camera_data_t* out =
      (dravex_camera_data_t*)calloc(1, sizeof(dravex_camera_data_t));
  uint8_t* image = out ? (uint8_t*)malloc(size) : NULL;
  if (!out || !image) {
    DRAVEX_ERROR("error   : Out of memory\n");
    // Covers both failures: out is null if the record failed, which free accepts, and is released
    // if only the image failed.
    free(out);
    return -1;
  }
  FilterRgb(settings_, rgb, pixels, image);
  out->width = in->width;
  out->height = in->height;
  out->bpp = 24;
  out->format = DRAVEX_CAMERA_FORMAT_RGB888;
  out->fdiv = in->fdiv;
  out->compression = DRAVEX_CAMERA_COMPRESS_RAW;
  // The byte count matches the raw 24-bit layout set above, whatever depth or compression came in.
  out->image_count = (uint32_t)size;
  out->image = image;
  // Handed over: the message layer frees the record and its image.
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, out,
          sizeof(*out), &hdr->timestamp, false);
  return 0;
}

int CamFilter::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr,
                              void* data) {
  (void)resp_queue;
  // A larger record is accepted, but a smaller one would be read past its end.
  if (!IsInputImage(hdr) || !data || hdr->size < sizeof(dravex_camera_data_t))
    return -1;
  return FilterImage(hdr, (dravex_camera_data_t*)data);
}

Driver* CamFilter_Init(ConfigFile* cf, int section) { return new CamFilter(cf, section); }

void camfilter_Register(DriverTable* table) {
  table->AddDriver("camfilter", CamFilter_Init);
}
