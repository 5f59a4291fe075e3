/*
 * Two image stages that convert between raw pixels and JPEG. In both, ProcessMessage checks that
 * the message is an input image with a full camera record, and ProcessImage converts it,
 * optionally saves it and publishes it under the input's time stamp. The compressor keeps its last
 * output so that it can publish it again when an empty image arrives; the decompressor keeps no
 * pixels between messages.
 */
#include "cameracompress.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"
#include "dravex/jpeg.h"

namespace {

// Room for the JPEG headers beside the worst-case coded pixels, so that even
// a tiny image compresses.
const size_t kJpegHeaderRoom = 2048;

// Writes the bytes to the next click file; the error line when the file
// cannot be made or takes fewer bytes.
void SaveFrame(int* frameno, const char* ext, const uint8_t* bytes, size_t len) {
  // The number moves on even when the save fails, and it starts at 0 for each driver instance, so
  // the first file is click-0000 and an older file of that name is overwritten.
  char name[64];
  snprintf(name, sizeof name, "click-%04d.%s", (*frameno)++, ext);
  FILE* f = fopen(name, "w+");
  bool ok = f && fwrite(bytes, 1, len, f) == len;
  // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close
  // after a good fwrite.
  if (f && fclose(f) != 0) ok = false;
  if (!ok) DRAVEX_ERROR("error   : Failed to save frame\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// Compression

CameraCompress::CameraCompress(ConfigFile* cf, int section)
    : ImageStage(cf, section),
      last_timestamp(0),
      image_quality(0.8),
      check_timestamps(0),
      save(0),
      frameno(0) {
  // Comes before the error check: the destructor frees data.image even when the set-up stopped
  // early.
  memset(&data, 0, sizeof data);
  if (GetError() != 0) return;
  check_timestamps = cf->ReadInt(section, "check_timestamps", 0);
  save = cf->ReadInt(section, "save", 0);
  image_quality = cf->ReadFloat(section, "image_quality", 0.8);
}

CameraCompress::~CameraCompress() { ReleaseOutput(); }

// Zeroing the record after the free makes a second call harmless, as when MainQuit is followed by
// the destructor. It also clears data.image, which ProcessImage tests to learn whether there is an
// image to repeat.
void CameraCompress::ReleaseOutput() {
  free(data.image);
  memset(&data, 0, sizeof data);
}

void CameraCompress::MainQuit() {
  ImageStage::MainQuit();
  ReleaseOutput();
}

int CameraCompress::Quality(double fraction) {
  // The fraction is cut off, not rounded: 0.755 gives 75. Values outside the range are clamped
  // before the cast, since converting NaN or a huge double to int is undefined.
  double q = fraction * 100.0;
  if (!(q > 0)) return 0;  // NaN too
  if (q > 100) return 100;
  return (int)q;
}

// Builds the new output completely before the old one is released, so an image that is dropped on
// the way leaves the last good output in place for a later empty image.
void CameraCompress::ProcessImage(dravex_msghdr_t* hdr, dravex_camera_data_t* in) {
  if (check_timestamps && hdr->timestamp == last_timestamp) return;
  last_timestamp = hdr->timestamp;

  if (in->width == 0 || in->height == 0) {
    // Nothing new: the last image again, under this one's time stamp.
    if (!data.image) return;
  } else if (in->compression == DRAVEX_CAMERA_COMPRESS_RAW) {
    // The result may lie in work_, which is reused from image to image; it is not freed here.
    const uint8_t* rgb = camera_raw_to_rgb(in, &work_, true);
    if (!rgb) return;
    size_t raw = (size_t)in->width * in->height * 3;
    // For 320x240 this is 230400 + 2048 = 232448 bytes.
    size_t room = raw + kJpegHeaderRoom;
    uint8_t* out = (uint8_t*)malloc(room);
    if (!out) {
      DRAVEX_ERROR("error   : Out of memory\n");
      return;
    }
    int n = jpeg_compress((char*)out, (char*)rgb, (int)in->width, (int)in->height,
                          (int)room, Quality(image_quality));
    if (n <= 0) {
      DRAVEX_WARN("warning : cameracompress: image of %ux%u did not compress; dropped\n",
                  in->width, in->height);
      free(out);
      return;
    }
    // From here nothing can fail, and data takes over the ownership of out.
    ReleaseOutput();
    data.width = in->width;
    data.height = in->height;
    data.bpp = 24;
    data.format = DRAVEX_CAMERA_FORMAT_RGB888;
    data.fdiv = in->fdiv;
    data.compression = DRAVEX_CAMERA_COMPRESS_JPEG;
    data.image_count = (uint32_t)n;
    data.image = out;
  } else {
    // Already compressed: passed through as it is.
    uint8_t* copy = (uint8_t*)malloc(in->image_count ? in->image_count : 1);
    if (!copy) {
      DRAVEX_ERROR("error   : Out of memory\n");
      return;
    }
    if (in->image_count) memcpy(copy, in->image, in->image_count);
    ReleaseOutput();
    // This also copies the sender's image pointer, which the next line must replace, or
    // ReleaseOutput would free memory that is not the driver's.
    data = *in;
    data.image = copy;
  }
  if (save) SaveFrame(&frameno, "jpeg", data.image, data.image_count);
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, &data,
          sizeof data, &hdr->timestamp, true);
}

int CameraCompress::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr,
                                   void* msg) {
  (void)resp_queue;
  if (!IsInputImage(hdr) || !msg || hdr->size < sizeof(dravex_camera_data_t))
    return -1;
  // A dropped image still counts as handled: the result is 0 whether or not something was
  // published. The decompressor returns -1 in that case.
  ProcessImage(hdr, (dravex_camera_data_t*)msg);
  return 0;
}

// ---------------------------------------------------------------------------
// Decompression

CameraUncompress::CameraUncompress(ConfigFile* cf, int section)
    : ImageStage(cf, section), last_timestamp(0), save(0), frameno(0) {
  if (GetError() != 0) return;
  save = cf->ReadInt(section, "save", 0);
}

CameraUncompress::~CameraUncompress() {}

int CameraUncompress::ProcessImage(dravex_msghdr_t* hdr, dravex_camera_data_t* in) {
  if (in->compression != DRAVEX_CAMERA_COMPRESS_JPEG) {
    DRAVEX_WARN("warning : uncompressing raw camera images (not good)\n");
    return -1;
  }
  last_timestamp = hdr->timestamp;
  dravex_camera_data_t out;
  memset(&out, 0, sizeof out);
  out.width = in->width;
  out.height = in->height;
  out.bpp = 24;
  out.format = DRAVEX_CAMERA_FORMAT_RGB888;
  out.fdiv = in->fdiv;
  out.compression = DRAVEX_CAMERA_COMPRESS_RAW;
  // The limit is there because jpeg_decompress takes its sizes as int. A 640x480 image needs
  // 921600 bytes.
  size_t size = (size_t)in->width * in->height * 3;
  if (size == 0 || size > INT32_MAX) {
    DRAVEX_WARN("warning : camerauncompress: JPEG image of %ux%u cannot be decoded; "
                "dropped\n", in->width, in->height);
    return -1;
  }
  out.image_count = (uint32_t)size;
  out.image = (uint8_t*)malloc(size);
  if (!out.image) {
    DRAVEX_ERROR("error   : Out of memory\n");
    return -1;
  }
  // Only a decode that fills the buffer exactly is accepted, so an image whose real size is
  // smaller than its record says is not published half filled.
  if (jpeg_decompress(out.image, (int)size, in->image, (int)in->image_count) != (int)size) {
    DRAVEX_WARN("warning : camerauncompress: JPEG image of %ux%u does not decode; "
                "dropped\n", in->width, in->height);
    free(out.image);
    return -1;
  }
  if (save) SaveFrame(&frameno, "ppm", out.image, size);
  Publish(provided_addr, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, &out,
          sizeof out, &hdr->timestamp, true);
  // The pixels go as soon as Publish returns, so this relies on Publish not keeping the pointer.
  free(out.image);
  return 0;
}

int CameraUncompress::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr,
                                     void* msg) {
  (void)resp_queue;
  if (!IsInputImage(hdr)) return -1;
  if (!msg || hdr->size < sizeof(dravex_camera_data_t)) {
    DRAVEX_WARN("warning : Not enough camera data recieved\n");
    return -1;
  }
  return ProcessImage(hdr, (dravex_camera_data_t*)msg);
}

Driver* CameraCompress_Init(ConfigFile* cf, int section) {
  return new CameraCompress(cf, section);
}

Driver* CameraUncompress_Init(ConfigFile* cf, int section) {
  return new CameraUncompress(cf, section);
}

void cameracompress_Register(DriverTable* table) {
  table->AddDriver("cameracompress", CameraCompress_Init);
}

void camerauncompress_Register(DriverTable* table) {
  table->AddDriver("camerauncompress", CameraUncompress_Init);
}
