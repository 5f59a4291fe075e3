// The webcam control library against a fake device that answers the
// webcam's private requests from the test's records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "dravex_test/fake_video.h"
#include "pwc_requests.h"
#include "setpwc_api.h"
#include "v4l1.h"

namespace {

using dravex_test::FakeVideoDevice;

// Calls the webcam control functions directly on a fake device and compares the requests it
// recorded, or the text printed, with what each setting should produce. SetAnswer fixes the record
// the fake returns for a read request, and Args returns the records sent with a request, in order.
// Functions that change one field first read the current record, so those tests need an answer set
// before the call. A request with no answer set fails, which is how a camera lacking a feature is
// played.
struct Cam {
  std::shared_ptr<FakeVideoDevice> fake = std::make_shared<FakeVideoDevice>();
  // Initialised after fake, which it uses; the declaration order matters.
  int fd = fake->Open(fake->Path().c_str(), O_RDWR);
};

TEST(SetPwc, FramerateReplacesOnlyItsBits) {
  Cam c;
  v4l1::Window win{};
  win.width = 320;
  // The rate sits from bit 16 up, with bits 0, 22 and 31 set around it. Going from 5 to 15 turns
  // 0x80450001 into 0x804F0001, so any other changed bit would show.
  win.flags = 0x80000001u | (5u << 16) | (1u << 22);
  c.fake->SetAnswer(v4l1::kGWin, win);
  pwc::set_framerate(c.fake.get(), c.fd, 15);
  auto sent = c.fake->Args<v4l1::Window>(v4l1::kSWin);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].flags, 0x80000001u | (15u << 16) | (1u << 22));
  EXPECT_EQ(sent[0].width, 320u);
}

TEST(SetPwc, WhiteBalanceModesByName) {
  struct Case {
    const char* name;
    // The upper, lower and mixed case names show that matching ignores case.
    int mode;
  } cases[] = {{"AUTO", 4}, {"auto", 4}, {"fl", 2}, {"Manual", 3}, {"indoor", 0}, {"outdoor", 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Cam c;
    // Red and blue differ from each other and from zero, so swapped gains, or a record sent
    // without reading the current one, would be noticed.
    pwc::WhiteBalance wb{1, 111, 222, 0, 0};
    c.fake->SetAnswer(pwc::kGetWb, wb);
    pwc::set_automatic_white_balance_mode(c.fake.get(), c.fd, k.name);
    auto sent = c.fake->Args<pwc::WhiteBalance>(pwc::kSetWb);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mode, k.mode);
    EXPECT_EQ(sent[0].manual_red, 111);
    EXPECT_EQ(sent[0].manual_blue, 222);
  }
}

TEST(SetPwc, PanOrTiltKeepsTheOtherAngle) {
  Cam c;
  pwc::MotorAngles now{1, 300, -200};
  c.fake->SetAnswer(pwc::kMotorGetAngle, now);
  // The selector constants are ints while this function takes a char, hence the casts; the limits
  // call below takes an int.
  pwc::set_pan_or_tilt(c.fake.get(), c.fd, (char)pwc::SET_TILT, 1500);
  pwc::set_pan_or_tilt(c.fake.get(), c.fd, (char)pwc::SET_PAN, -700);
  auto sent = c.fake->Args<pwc::MotorAngles>(pwc::kMotorSetAngle);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].absolute, 1);
  EXPECT_EQ(sent[0].pan, 300);
  EXPECT_EQ(sent[0].tilt, 1500);
  EXPECT_EQ(sent[1].pan, -700);
  // The fake keeps giving its fixed answer whatever was set, so the second call reads tilt -200
  // again and not the 1500 just sent.
  EXPECT_EQ(sent[1].tilt, -200);
  auto asked = c.fake->Args<pwc::MotorAngles>(pwc::kMotorGetAngle);
  ASSERT_EQ(asked.size(), 2u);
  // The position is also asked for in absolute terms; the angle carried over would otherwise be in
  // a different measure from the one sent back.
  EXPECT_EQ(asked[0].absolute, 1);

  // Limits: nothing stored when the camera has no motor.
  int lo = -1, hi = -1;
  testing::internal::CaptureStderr();
  pwc::get_pan_or_tilt_limits(c.fake.get(), c.fd, pwc::GET_TILT, &lo, &hi);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error while doing ioctl VIDIOCPWCMPTGRANGE: Inappropriate ioctl for device\n");
  EXPECT_EQ(lo, -1);
  // Four different numbers: asking for tilt must pick the last pair, and a mix-up with pan would
  // give -7000 or 7000.
  pwc::MotorRange range{-7000, 7000, -3000, 2500};
  c.fake->SetAnswer(pwc::kMotorGetRange, range);
  pwc::get_pan_or_tilt_limits(c.fake.get(), c.fd, pwc::GET_TILT, &lo, &hi);
  EXPECT_EQ(lo, -3000);
  EXPECT_EQ(hi, 2500);
}

TEST(SetPwc, SettingsSendTheirValues) {
  // No answers are set: these calls are checked only by what they send.
  Cam c;
  pwc::set_compression_preference(c.fake.get(), c.fd, 2);
  pwc::set_noise_reduction(c.fake.get(), c.fd, 3);
  pwc::set_led_off_time(c.fake.get(), c.fd, 250);
  pwc::flash_settings(c.fake.get(), c.fd);
  EXPECT_EQ(c.fake->Args<int>(pwc::kSetCompression), std::vector<int>{2});
  EXPECT_EQ(c.fake->Args<int>(pwc::kSetDynNoise), std::vector<int>{3});
  auto leds = c.fake->Args<pwc::Leds>(pwc::kSetLed);
  ASSERT_EQ(leds.size(), 1u);
  EXPECT_EQ(leds[0].led_off, 250);
  // The save request is checked by its count alone, as there is no value to compare.
  EXPECT_EQ(c.fake->Count(pwc::kSaveUser), 1);
}

TEST(SetPwc, ReportOfACameraWithoutMotor) {
  Cam c;
  pwc::Probe probe{};
  strcpy(probe.name, "Philips 740 webcam");
  probe.type = 740;
  c.fake->SetAnswer(pwc::kProbe, probe);
  v4l1::Window win{};
  win.width = 160;
  win.height = 120;
  // Same place as in the frame rate test, so the report has to shift it down to print 10.
  win.flags = 10u << 16;
  c.fake->SetAnswer(v4l1::kGWin, win);
  // Five different values in record order, so a label printed with its neighbour's value fails;
  // the final 15 is the palette reported as YUV 4:2:0 Planar.
  v4l1::Picture pict{100, 200, 300, 400, 500, 0, 15};
  c.fake->SetAnswer(v4l1::kGPict, pict);
  pwc::WhiteBalance wb{3, 11, 22, 0, 0};
  c.fake->SetAnswer(pwc::kGetWb, wb);
  int zero = 0;
  c.fake->SetAnswer(pwc::kGetDynNoise, zero);
  testing::internal::CaptureStdout();
  // Both streams are captured because failed requests are reported on the error stream while the
  // "not supported" notes go to standard output.
  testing::internal::CaptureStderr();
  pwc::dump_current_settings(c.fake.get(), c.fd);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  // One unbroken string, so the order of the lines is checked as well as their text.
  EXPECT_NE(out.find("Current device: Fake camera\n"
                     "Warning: this might not be a Philips compatible webcam!\n"
                     "VIDIOCPWCPROBE returns: Philips 740 webcam - 740\n"
                     "Resolution (x, y): 160, 120\nOffset: 0, 0\nFramerate: 10\n"
                     "Brightness: 100\nHue: 200\nColour: 300\nContrast: 400\nWhiteness: 500\n"
                     "Palette: YUV 4:2:0 Planar\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Whitebalance mode: manual (red: 11, blue: 22)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Blinking of LED is not supported by the combination\n"), std::string::npos);
  EXPECT_NE(out.find("Noise reduction mode: 0 (none)\n"), std::string::npos) << out;
  const std::string tail =
      "Pan/tilt range is not supported by the combination\n"
      "of your webcam and the driver.\n"
      "Get pan/tilt position is not supported by the combination\n"
      "of your webcam and the driver.\n";
  // Without this a shorter report would make the subtraction below wrap and substr throw.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_NE(err.find("Error while doing ioctl VIDIOCPWCGCQUAL: Inappropriate ioctl for device\n"),
            std::string::npos)
      << err;
}

TEST(SetPwcDeathTest, ThreeWaysOut) {
  // This style runs the test program afresh in the child instead of continuing from a bare fork,
  // which matters once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Cam c;
  EXPECT_EXIT(pwc::set_automatic_white_balance_mode(c.fake.get(), c.fd, "sunset"),
              testing::ExitedWithCode(1), "'sunset' is not a known white balance mode.\n");
  // No window answer was set, so reading the current one fails and the process exits.
  EXPECT_EXIT(pwc::set_framerate(c.fake.get(), c.fd, 15), testing::ExitedWithCode(1),
              "This device doesn't support setting the framerate.\n");
  // -1 makes check_device open /dev/video0, a path this fake does not have.
  int fd = -1;
  EXPECT_EXIT(pwc::check_device(c.fake.get(), &fd), testing::ExitedWithCode(1),
              "Error while accessing device /dev/video0: No such file or directory\n");
  // The exit above happened in a child process, so fd is still -1 here and this call really opens
  // the device.
  auto video0 = std::make_shared<FakeVideoDevice>("/dev/video0");
  EXPECT_GE(pwc::check_device(video0.get(), &fd), 0);
  EXPECT_TRUE(video0->IsOpen());
}

}  // namespace
