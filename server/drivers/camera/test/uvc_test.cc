// The UVC camera on a fake capture device: the Huffman tables spliced into
// each frame, the size the device grants, and the frames and devices it
// refuses.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "camerauvc.h"
#include "capture_rig.h"
#include "dravex/catalogue.h"
#include "dravex/jpeg.h"
#include "dravex_test/diagnostics.h"
#include "dravex_test/fake_video.h"
#include "dravex_test/harness.h"
#include "dravex_test/wait.h"
#include "uvcinterface.h"

namespace {

using capture_test::Bytes;
using dravex_test::FakeVideoDevice;
using dravex_test::MessagePtr;

// Feeds the UVC driver JPEG frames stripped of their Huffman tables, as such cameras send them,
// and checks that the tables are put back at the right offset. MakeTestJpeg splits an encoder's
// image into tables and a bare frame, the fake device hands the frame out through its capture
// buffers, and Rig reads what the driver publishes. Frames and capabilities are set on the fake
// before the client subscribes, because subscribing starts the capture. The remaining tests cover
// refused frames, a device that cannot capture, stopping, and reopening.
const int kW = 32, kH = 16;

Bytes Picture() {
  Bytes p(kW * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* q = &p[(y * kW + x) * 3];
      // All three stay within a byte: at the far corner they are 40 + 155 = 195, 60 + 135 = 195
      // and 200 - 93 = 107.
      q[0] = (uint8_t)(40 + 5 * x);
      q[1] = (uint8_t)(60 + 9 * y);
      q[2] = (uint8_t)(200 - 3 * x);
    }
  return p;
}

// A JPEG image as a UVC camera sends it, and what it was made from: the
// encoder's image, its Huffman table segments, and the camera's frame (no
// tables; the header segments padded with a comment to 175 bytes).
struct TestJpeg {
  Bytes full, tables, frame;
};

// Walks the encoder's header segment by segment, sorting the tables from the rest, then pads the
// rest so that the scan begins exactly at the splice offset.
TestJpeg MakeTestJpeg() {
  TestJpeg t;
  Bytes px = Picture();
  t.full.resize(65536);
  int n = jpeg_compress((char*)t.full.data(), (char*)px.data(), kW, kH, (int)t.full.size(), 90);
  t.full.resize(n > 0 ? (size_t)n : 0);
  Bytes header = {0xFF, 0xD8};
  // Skips the two byte start marker, which has no length field and is already in header.
  size_t at = 2;
  // Stops at the start of scan (0xDA); entropy coded data follows it, which cannot be walked by
  // segment lengths.
  while (at + 4 <= t.full.size() && t.full[at] == 0xFF && t.full[at + 1] != 0xDA) {
    // The big-endian length counts its own two bytes but not the marker's, so a segment takes 2 +
    // len bytes: a length of 16 means 18 in all.
    size_t len = ((size_t)t.full[at + 2] << 8) | t.full[at + 3];
    const uint8_t* seg = &t.full[at];
    if (t.full[at + 1] == 0xC4)
      t.tables.insert(t.tables.end(), seg, seg + 2 + len);
    else if (t.full[at + 1] < 0xE0 || t.full[at + 1] > 0xEF)  // application data left out
      header.insert(header.end(), seg, seg + 2 + len);
    at += 2 + len;
  }
  size_t pad = UvcInterface::kSpliceAt - header.size();
  // A comment segment needs four bytes for marker and length, so a smaller gap cannot be filled by
  // one.
  if (pad >= 4) {
    // The length leaves out the marker. With a 140 byte header pad is 35, the length says 33, and
    // 31 filler bytes after these four reach 175.
    header.insert(header.end(), {0xFF, 0xFE, (uint8_t)((pad - 2) >> 8), (uint8_t)(pad - 2)});
    header.resize(UvcInterface::kSpliceAt, 'p');
  }
  t.frame = header;
  // Begins with the scan's own marker and runs to the end of the image.
  t.frame.insert(t.frame.end(), t.full.begin() + (long)at, t.full.end());
  return t;
}

struct Rig : capture_test::CaptureRig {
  // Hides the base version, fixing the driver and leaving camera:0 as the interface that cam
  // refers to.
  bool Make(const std::string& keys = "") {
    return CaptureRig::Make(camerauvc_Register, "camerauvc", keys);
  }
};

TEST(UvcInterface, TablesAreTheEncodersStandardOnes) {
  TestJpeg t = MakeTestJpeg();
  ASSERT_EQ(t.frame.size() > UvcInterface::kSpliceAt, true);
  // Two tables of 12 codes take 33 bytes each and two of 162 codes take 183, marker included: 66 +
  // 366 = 432.
  ASSERT_EQ(t.tables.size(), 432u);
  EXPECT_EQ(Bytes(UvcInterface::dht_data, UvcInterface::dht_data + UvcInterface::dht_size),
            t.tables);
}

TEST(CameraUvc, SplicesTheTablesIntoEachFrame) {
  Rig r;
  TestJpeg t = MakeTestJpeg();
  ASSERT_EQ(t.frame[UvcInterface::kSpliceAt], 0xFF);  // the scan starts there
  // The device grants less than the 640 x 480 asked for. The published size must be the granted
  // one, although the JPEG inside is only 32 x 16.
  r.fake->GrantSize(640, 360);
  r.fake->SetBufferLength(4096);
  r.fake->QueueFrame(t.frame);
  ASSERT_TRUE(r.Make("  size = [640 480]\n"));
  ASSERT_EQ(r.client->Subscribe(r.cam), 0);
  MessagePtr m;
  auto* d = r.Next(&m);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 640u);
  EXPECT_EQ(d->height, 360u);
  EXPECT_EQ(d->bpp, 24u);
  EXPECT_EQ(d->format, 5u);
  EXPECT_EQ(d->fdiv, 1u);
  EXPECT_EQ(d->compression, 1u);
  ASSERT_EQ(d->image_count, t.frame.size() + 432);
  EXPECT_EQ(d->image[175], 0xFF);
  EXPECT_EQ(d->image[176], 0xC4);
  // 175 + 432 = 607 is where the camera's own bytes resume.
  EXPECT_EQ(d->image[607], t.frame[175]);
  EXPECT_EQ(0, memcmp(d->image, t.frame.data(), 175));
  EXPECT_EQ(0, memcmp(d->image + 607, t.frame.data() + 175, t.frame.size() - 175));

  Bytes want(kW * kH * 3), got(kW * kH * 3);
  ASSERT_EQ(jpeg_decompress(want.data(), (int)want.size(), t.full.data(), (int)t.full.size()),
            (int)want.size());
  ASSERT_EQ(jpeg_decompress(got.data(), (int)got.size(), d->image, (int)d->image_count),
            (int)got.size());
  // Exact equality is fair despite JPEG's losses: both images hold the same scan and the same
  // tables, so they decode alike.
  EXPECT_EQ(got, want);
  // The format request still carries the configured 480 lines, not the granted 360.
  auto fmt = r.fake->Args<v4l2_format>(VIDIOC_S_FMT);
  ASSERT_EQ(fmt.size(), 1u);
  EXPECT_EQ(fmt[0].fmt.pix.width, 640u);
  EXPECT_EQ(fmt[0].fmt.pix.height, 480u);
  EXPECT_EQ(fmt[0].fmt.pix.pixelformat, V4L2_PIX_FMT_MJPEG);
}

TEST(CameraUvc, DropsFramesItCannotSpliceAndGoesOn) {
  Rig r;
  TestJpeg t = MakeTestJpeg();
  r.fake->SetBufferLength(4096);
  // The first dequeue fails once with EIO, printed as 5 in the message checked below; the driver
  // has to try again.
  r.fake->FailRequest(VIDIOC_DQBUF, EIO, 1);
  r.fake->QueueFrame(Bytes(100, 0xAB));             // shorter than the header
  r.fake->QueueFrame(t.frame, 5000);                // more than its buffer holds
  r.fake->QueueFrame(t.frame);
  // Started before the driver exists, so its first messages are caught too.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(r.Make());
  ASSERT_EQ(r.client->Subscribe(r.cam), 0);
  MessagePtr m;
  // The two bad frames were queued first, so this image arriving also proves they were passed
  // over; their messages are already printed by now.
  auto* d = r.Next(&m);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->image_count, t.frame.size() + 432);
  EXPECT_TRUE(r.client->NothingArrives(DRAVEX_MSGTYPE_DATA, -1, 0.3));
  EXPECT_NE(out.find("Unable to dequeue frame. (-1, 5)\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Dropped a frame of 100 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("Dropped a frame of 5000 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("CameraUvc: Driver initialisation done\n"), std::string::npos) << out;
  // Every dequeued buffer went back: two at the start, three frames since.
  EXPECT_EQ(r.fake->Count(VIDIOC_QBUF), 5);
}

TEST(CameraUvc, DeviceWithoutCaptureFailsItsSetUp) {
  Rig r;
  // Streaming alone, without the capture capability.
  r.fake->SetCapabilities(V4L2_CAP_STREAMING);
  testing::internal::CaptureStdout();
  // Configuring and subscribing both succeed; the failure shows only later, as a diagnostic and a
  // closed device.
  ASSERT_TRUE(r.Make());
  ASSERT_EQ(r.client->Subscribe(r.cam), 0);
  bool failed = r.diag.WaitFor("error   : CameraUvc: Error setting up video capture!\n");
  EXPECT_TRUE(dravex_test::WaitFor([&] { return !r.fake->IsOpen(); }));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(failed);
  EXPECT_NE(out.find("Device does not support video capture. (0, "), std::string::npos) << out;
  EXPECT_EQ(out.find("initialisation done"), std::string::npos) << out;
  EXPECT_TRUE(r.client->NothingArrives(DRAVEX_MSGTYPE_DATA, -1));
}

TEST(CameraUvc, StopsPromptlyWithNoFramesComing) {
  Rig r;
  ASSERT_TRUE(r.Make());
  ASSERT_EQ(r.client->Subscribe(r.cam), 0);
  // Waits until capture is running, so that the unsubscribe meets a driver with no frame to wake
  // it.
  ASSERT_TRUE(dravex_test::WaitFor([&] { return r.fake->Streaming(); }));
  ASSERT_EQ(r.client->Unsubscribe(r.cam), 0);
  // The limit is the point of the test: the wait for a frame must not hold up the stop for longer.
  EXPECT_TRUE(dravex_test::WaitFor([&] { return !r.fake->IsOpen(); }, 1.5));
}

TEST(UvcInterface, OpenWhileOpenStartsAfresh) {
  auto fake = std::make_shared<FakeVideoDevice>();
  UvcInterface ui(fake.get(), fake->Path().c_str(), 320, 240);
  EXPECT_EQ(ui.GetWidth(), -1);
  ASSERT_EQ(ui.Open(), 0);
  // The second call has to stop the running stream and open the node again, which gives two opens
  // and one STREAMOFF.
  ASSERT_EQ(ui.Open(), 0);
  EXPECT_EQ(fake->Opens(), 2);
  EXPECT_EQ(fake->Count(VIDIOC_STREAMOFF), 1);
  EXPECT_EQ(ui.GetWidth(), 320);
  EXPECT_EQ(ui.GetHeight(), 240);
  ui.Close();
  EXPECT_FALSE(fake->IsOpen());
  // The size is -1 whenever the device is closed, both before the first open and after Close.
  EXPECT_EQ(ui.GetWidth(), -1);
}

}  // namespace
