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

void CamFilter::FilterPixel(const Settings& s, const uint8_t* in, uint8_t* out) {
  int v[3] = {in[0], in[1], in[2]};
  if (s.max_color_only) {
    int m = v[0] > v[1] ? v[0] : v[1];
    if (v[2] > m) m = v[2];
    for (int c = 0; c < 3; ++c)
      if (v[c] < m) v[c] = 0;
  }
  // In double precision a grey pixel of level v keeps level v.
  int grey = (int)(0.299 * (double)v[0] + 0.587 * (double)v[1] + 0.114 * (double)v[2]);
  int gp = s.ch[3].passed;
  for (int c = 0; c < 3; ++c) {
    if (gp == -2)
      out[c] = (uint8_t)grey;
    else if (gp == -1)
      out[c] = (uint8_t)(s.ch[c].passed == -1 ? v[c] : s.ch[c].passed);
    else
      out[c] = (uint8_t)gp;
  }
  // Thresholds are bytes; each test overrides what earlier ones wrote.
  int val[4] = {v[0], v[1], v[2], grey};
  for (int c = 0; c < 4; ++c) {
    const Channel& ch = s.ch[c];
    if (ch.min >= 0 && val[c] < (ch.min & 0xff)) {
      if (c < 3)
        out[c] = (uint8_t)ch.below;
      else
        out[0] = out[1] = out[2] = (uint8_t)ch.below;
    }
  }
  for (int c = 0; c < 4; ++c) {
    const Channel& ch = s.ch[c];
    if (ch.max >= 0 && val[c] > (ch.max & 0xff)) {
      if (c < 3)
        out[c] = (uint8_t)ch.above;
      else
        out[0] = out[1] = out[2] = (uint8_t)ch.above;
    }
  }
}

void CamFilter::FilterRgb(const Settings& s, const uint8_t* in, size_t pixels,
                          uint8_t* out) {
  const Channel& grey = s.ch[3];
  bool separable = !s.max_color_only && grey.min < 0 && grey.max < 0 && grey.passed != -2;
  if (!separable) {
    for (size_t i = 0; i < pixels; ++i) FilterPixel(s, in + 3 * i, out + 3 * i);
    return;
  }
  // Without grey tests each output channel depends on its own input channel
  // only: one table per channel, built through the pixel filter itself.
  uint8_t table[3][256];
  for (int v = 0; v < 256; ++v) {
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
  if (!rgb) return -1;

  dravex_camera_data_t* out =
      (dravex_camera_data_t*)calloc(1, sizeof(dravex_camera_data_t));
  uint8_t* image = out ? (uint8_t*)malloc(size) : NULL;
  if (!out || !image) {
    DRAVEX_ERROR("error   : Out of memory\n");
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
  if (!IsInputImage(hdr) || !data || hdr->size < sizeof(dravex_camera_data_t))
    return -1;
  return FilterImage(hdr, (dravex_camera_data_t*)data);
}

Driver* CamFilter_Init(ConfigFile* cf, int section) { return new CamFilter(cf, section); }

void camfilter_Register(DriverTable* table) {
  table->AddDriver("camfilter", CamFilter_Init);
}
