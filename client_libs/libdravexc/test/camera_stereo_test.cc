// The camera and stereo proxies: images as they arrive, JPEG images turned
// into pixels, PPM files, and stereo frames.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_test_util.h"
#include "dravex/dravexc_camera.h"
#include "dravex/dravexc_stereo.h"
#include "dravex/jpeg.h"
#include "proxy_test_util.h"

// Feeds camera and stereo messages straight into the proxies' device records and checks the stored
// images, the decoded pixels and the saved files. Put and PutData take the place of a server, so
// no test here connects. Image describes bytes that its caller keeps, Jpeg makes a compressed
// stream, and TempFile with ReadFile brings back what a save wrote. Decoding and saving act on the
// last image put, so a test puts the image again when it needs the compressed form back.
extern "C" int dravexc_camera_c_header_check(void);

namespace {

using dravexc_test::Client;
using dravexc_test::PutData;
using dravexc_test::PutMsg;
using Camera = dravexc_test::Owned<dravexc_camera_t, dravexc_camera_destroy>;
using Stereo = dravexc_test::Owned<dravexc_stereo_t, dravexc_stereo_destroy>;

// The result points into bytes, so the vector must outlive it and must not be resized while it is
// in use.
dravex_camera_data_t Image(uint32_t w, uint32_t h, uint32_t bpp, uint32_t format,
                           uint32_t compression, std::vector<uint8_t>& bytes) {
  dravex_camera_data_t d{};
  d.width = w;
  d.height = h;
  d.bpp = bpp;
  d.format = format;
  d.fdiv = 1;
  d.compression = compression;
  d.image_count = (uint32_t)bytes.size();
  d.image = bytes.data();
  return d;
}

// A w x h JPEG of an RGB gradient.
std::vector<uint8_t> Jpeg(int w, int h) {
  std::vector<uint8_t> rgb((size_t)w * h * 3);
  // The pattern wraps at 256: byte 109 is 254 and byte 110 is 256, stored as 0.
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (uint8_t)(i * 7 / 3);
  // The 4096 spare bytes leave room for the headers, which can outweigh the pixels of a small
  // image.
  std::vector<uint8_t> out(rgb.size() + 4096);
  int n = jpeg_compress((char*)out.data(), (char*)rgb.data(), w, h, (int)out.size(), 90);
  // A failed compression gives an empty vector, which callers have to check for.
  out.resize(n > 0 ? (size_t)n : 0);
  return out;
}

// Gives an empty text both for an empty file and for one that cannot be opened. TempFile creates
// its file beforehand, so there it means that nothing was written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file of the test's own, removed at the end.
struct TempFile {
  TempFile() {
    char tmpl[] = "/tmp/dravexc_camera_XXXXXX";
    // mkstemp creates the file and writes the final name into tmpl. The descriptor is closed at
    // once because the save opens the file by its path.
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path = tmpl;
  }
  ~TempFile() { unlink(path.c_str()); }
  std::string path;
};

// The client is declared before the camera because the camera is created from it, and members are
// destroyed in reverse order, so the camera goes first.
class CameraProxy : public testing::Test {
 protected:
  CameraProxy() : c(1), p(dravexc_camera_create, c.get(), 0) {}
  void Put(dravex_camera_data_t d) { PutData(&p->info, DRAVEX_CAMERA_DATA_STATE, &d); }
  Client c;
  Camera p;
};

TEST_F(CameraProxy, HeaderIsValidC) { EXPECT_EQ(dravexc_camera_c_header_check(), 0); }

TEST_F(CameraProxy, SavesPpmFiles) {
  // The expected file is compared whole. A grey byte is written three times, so 10 and 20 become
  // 0a 0a 0a 14 14 14. The expected pixels are C strings joined to the header, so they must not
  // contain a zero byte.
  struct Case {
    const char* what;
    uint32_t w, h, bpp, format;
    std::vector<uint8_t> bytes;
    std::string file;
    std::string err;
  } cases[] = {
      {"grey", 2, 1, 8, DRAVEX_CAMERA_FORMAT_MONO8, {10, 20},
       std::string("P6\n2 1\n255\n") + "\x0a\x0a\x0a\x14\x14\x14", ""},
      {"rgb", 1, 2, 24, DRAVEX_CAMERA_FORMAT_RGB888, {1, 2, 3, 4, 5, 6},
       std::string("P6\n1 2\n255\n") + "\x01\x02\x03\x04\x05\x06", ""},
      // Four bytes a pixel are written as they are.
      {"rgb 32 bits", 1, 1, 32, DRAVEX_CAMERA_FORMAT_RGB888, {7, 8, 9, 10},
       std::string("P6\n1 1\n255\n") + "\x07\x08\x09\x0a", ""},
      {"rgb565", 2, 1, 16, DRAVEX_CAMERA_FORMAT_RGB565, {1, 2, 3, 4},
       "P6\n2 1\n255\n", "unsupported image format"},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    Put(Image(k.w, k.h, k.bpp, k.format, 0, k.bytes));
    TempFile f;
    std::string err = dravexc_test::Stderr([&] { dravexc_camera_save(p.p, f.path.c_str()); });
    EXPECT_EQ(ReadFile(f.path), k.file);
    // For the unsupported format the header is already in the file when the error is printed, so
    // the expected file holds the header and no pixels.
    EXPECT_EQ(err, k.err);
  }
  // A path that cannot be opened: nothing written, nothing reported.
  std::string err = dravexc_test::Stderr(
      [&] { dravexc_camera_save(p.p, "/nonexistent-dir/frame.ppm"); });
  EXPECT_EQ(err, "");
}

TEST_F(CameraProxy, JpegImagesDecompressOnce) {
  std::vector<uint8_t> jpeg = Jpeg(320, 240);
  ASSERT_FALSE(jpeg.empty());
  Put(Image(320, 240, 24, DRAVEX_CAMERA_FORMAT_RGB888, 1, jpeg));
  ASSERT_EQ(p->image_count, (int)jpeg.size());
  EXPECT_EQ(memcmp(p->image, jpeg.data(), jpeg.size()), 0);
  dravexc_camera_decompress(p.p);
  EXPECT_EQ(p->compression, 0);
  ASSERT_EQ(p->image_count, 230400);
  // Copied out before the second call, which must see that compression is 0 and leave the pixels
  // as they are.
  std::vector<uint8_t> pixels(p->image, p->image + p->image_count);
  dravexc_camera_decompress(p.p);
  EXPECT_EQ(p->image_count, 230400);
  EXPECT_EQ(std::vector<uint8_t>(p->image, p->image + p->image_count), pixels);

  // Saved, the decoded pixels follow the header.
  Put(Image(320, 240, 24, DRAVEX_CAMERA_FORMAT_RGB888, 1, jpeg));
  TempFile f;
  // The image is still compressed here, so the save has to decode it. The header takes 3 + 8 + 4 =
  // 15 bytes and the pixels 320 * 240 * 3 = 230400, together 230415.
  dravexc_camera_save(p.p, f.path.c_str());
  std::string file = ReadFile(f.path);
  ASSERT_EQ(file.size(), 230415u);
  EXPECT_EQ(file.substr(0, 15), "P6\n320 240\n255\n");
  EXPECT_EQ(memcmp(file.data() + 15, pixels.data(), pixels.size()), 0);
}

// An image that cannot be decoded stays as it arrived, and saves as an empty
// file.
TEST_F(CameraProxy, BadJpegImagesStayCompressed) {
  std::vector<uint8_t> jpeg = Jpeg(320, 240);
  std::vector<uint8_t> half(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
  // The same stream with a frame header that claims 65535 x 65535 pixels.
  std::vector<uint8_t> huge = jpeg;
  // Looks for the first baseline or progressive frame marker. Height and width follow its length
  // and precision, at offsets 5 to 8, and the loop bound keeps these four writes inside the
  // stream.
  for (size_t i = 0; i + 8 < huge.size(); i++)
    if (huge[i] == 0xff && (huge[i + 1] == 0xc0 || huge[i + 1] == 0xc2)) {
      huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xff;
      break;
    }
  std::vector<uint8_t> garbage(500, 0x42);
  // The sizes are those of the message, which may disagree with the stream. At 65535 x 65535 the
  // pixels would need 12884508675 bytes, more than 32 bits can count. In the last case the JPEG is
  // whole, but 32 x 24 gives room for 2304 bytes where the stream holds 230400.
  struct Case {
    const char* what;
    uint32_t w, h;
    std::vector<uint8_t>* bytes;
  } cases[] = {
      {"cut in half", 320, 240, &half},
      {"claims 65535 x 65535", 65535, 65535, &huge},
      {"header beyond the stream", 320, 240, &huge},
      {"not a JPEG", 320, 240, &garbage},
      {"smaller than the stream", 32, 24, &jpeg},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Put(Image(k.w, k.h, 24, DRAVEX_CAMERA_FORMAT_RGB888, 1, *k.bytes));
    std::string err = dravexc_test::Stderr([&] { dravexc_camera_decompress(p.p); });
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(p->compression, 1);
    ASSERT_EQ(p->image_count, (int)k.bytes->size());
    EXPECT_EQ(memcmp(p->image, k.bytes->data(), k.bytes->size()), 0);
    TempFile f;
    // Captured just to keep the save's messages out of the test output. The file must not contain
    // even a header.
    dravexc_test::Stderr([&] { dravexc_camera_save(p.p, f.path.c_str()); });
    EXPECT_EQ(ReadFile(f.path), "");
  }
}

TEST_F(CameraProxy, OtherMessagesChangeNothing) {
  std::vector<uint8_t> bytes{1, 2};
  Put(Image(2, 1, 8, DRAVEX_CAMERA_FORMAT_MONO8, 0, bytes));
  std::string err = dravexc_test::Stderr([&] {
    // The first message has an unknown subtype and is reported; the second has the right subtype
    // but no body. The stored image must survive both.
    PutMsg(&p->info, DRAVEX_MSGTYPE_DATA, 2, nullptr, 0);
    PutMsg(&p->info, DRAVEX_MSGTYPE_DATA, DRAVEX_CAMERA_DATA_STATE, nullptr, 0);
  });
  EXPECT_NE(err.find("skipping camera message with unknown type/subtype: data/2"),
            std::string::npos)
      << err;
  EXPECT_EQ(p->width, 2);
  ASSERT_EQ(p->image_count, 2);
  EXPECT_EQ(p->image[1], 2);
}

TEST(StereoProxy, FramesAreStoredAsSent) {
  Client c(1);
  Stereo p(dravexc_stereo_create, c.get(), 0);
  // The two images differ in size, so a handler that swapped left and right would be caught.
  std::vector<uint8_t> left{1, 2}, right{3, 4, 5}, none;
  std::vector<dravex_stereo_point_t> points(3);
  for (int i = 0; i < 3; i++) points[i] = {(float)i, (float)i + 1, (float)i + 2, {0, 1, 2, 3}};
  dravex_stereo_data_t d{};
  d.left_image = Image(2, 1, 8, DRAVEX_CAMERA_FORMAT_MONO8, 0, left);
  d.right_image = Image(3, 1, 8, DRAVEX_CAMERA_FORMAT_MONO8, 0, right);
  d.disparity = Image(0, 0, 8, DRAVEX_CAMERA_FORMAT_MONO8, 0, none);
  d.points_count = 3;
  d.points = points.data();
  PutData(&p->info, DRAVEX_STEREO_DATA_STATE, &d);
  EXPECT_EQ(p->left_image.width, 2);
  ASSERT_EQ(p->left_image.image_count, 2);
  EXPECT_EQ(memcmp(p->left_image.image, left.data(), 2), 0);
  EXPECT_EQ(p->right_image.width, 3);
  ASSERT_EQ(p->right_image.image_count, 3);
  EXPECT_EQ(memcmp(p->right_image.image, right.data(), 3), 0);
  EXPECT_EQ(p->disparity.image_count, 0);
  // An image without bytes leaves a null pointer, so readers must go by image_count.
  EXPECT_EQ(p->disparity.image, nullptr);
  ASSERT_EQ(p->points_count, 3u);
  EXPECT_EQ(memcmp(p->points, points.data(), 3 * sizeof points[0]), 0);
  // The camera functions apply to its images.
  TempFile f;
  dravexc_camera_save(&p->left_image, f.path.c_str());
  EXPECT_EQ(ReadFile(f.path), std::string("P6\n2 1\n255\n") + "\x01\x01\x01\x02\x02\x02");

  std::string err = dravexc_test::Stderr([&] {
    // The body is a complete frame, so it is the subtype alone that gets the message refused.
    PutMsg(&p->info, DRAVEX_MSGTYPE_DATA, 2, &d, sizeof d);
  });
  EXPECT_NE(err.find("skipping stereo message with unknown type/subtype: data/2"),
            std::string::npos)
      << err;
  EXPECT_EQ(p->points_count, 3u);
}

}  // namespace
