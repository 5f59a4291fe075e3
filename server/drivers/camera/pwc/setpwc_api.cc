/*
 * Reads and changes the settings of a Philips webcam through the private requests of its kernel
 * driver, and prints them all as text. Settings that are a single int are sent directly; those
 * that share a record with others are read, changed and written back through Update. A failed
 * request is in general reported on stderr and the program goes on, but a device that does not
 * open, an unknown white balance name and a missing frame rate end the process. The caller keeps
 * the descriptor, which check_device opens on first use.
 */
#include "setpwc_api.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "capturedevice.h"
#include "pwc_requests.h"
#include "v4l1.h"

namespace pwc {

// These select the axis as the plain numbers 0 and 1, not as the characters '0' and '1', although
// set_pan_or_tilt takes a char.
const int SET_PAN = 0;
const int SET_TILT = 1;
const int GET_PAN = 0;
const int GET_TILT = 1;

namespace {

// The frame rate's bits in the window flags.
const uint32_t kRateMask = 0x3Fu << 16;
// Must match the position of the mask's lowest bit. The field is six bits wide, so it holds 0 to
// 63.
const int kRateShift = 16;

// One request; a failure is reported with its name. True when it went
// through.
bool Send(CaptureDevice* dev, int fd, unsigned long request, void* arg, const char* name) {
  if (dev->Ioctl(fd, request, arg) < 0) {
    error_exit(name);
    return false;
  }
  return true;
}

// The request gets the address of this function's own copy of value. The result of Send is
// dropped, so callers of the setters built on this learn of a failure only from stderr.
void SendInt(CaptureDevice* dev, int fd, unsigned long request, int value, const char* name) {
  Send(dev, fd, request, &value, name);
}

// Reads a record, changes it and writes it back (each request reported
// when it fails, the next made all the same).
template <class Record, class Change>
void Update(CaptureDevice* dev, int fd, unsigned long get, const char* get_name,
            unsigned long set, const char* set_name, Change change, Record r = Record()) {
  // The default record is value-initialised, so its fields start at zero unless the caller passes
  // one with inputs filled in.
  Send(dev, fd, get, &r, get_name);
  // The set request carries the whole record, which is why it is read first. Sending a fresh
  // WhiteBalance with only manual_red filled in would also send mode 0, which is kWbIndoor.
  change(r);
  Send(dev, fd, set, &r, set_name);
}

// The same for the motor's angles, asked and set as absolute ones.
template <class Change>
void UpdateAngles(CaptureDevice* dev, int fd, Change change) {
  MotorAngles absolute{};
  // Set before the read because the request takes this field as input: it says which kind of
  // angles is wanted.
  absolute.absolute = 1;
  Update<MotorAngles>(dev, fd, kMotorGetAngle, "VIDIOCPWCMPTGANGLE", kMotorSetAngle,
                      "VIDIOCPWCMPTSANGLE", [&](MotorAngles& a) {
                        // Set again in case the reply changed it; with 0 the values would be taken
                        // as relative steps and not as positions.
                        a.absolute = 1;
                        change(a);
                      }, absolute);
}

// The text for a palette number, or NULL for an unknown one, which makes the caller print the bare
// number. The strings are constants and must not be freed.
const char* PaletteText(int palette) {
  switch (palette) {
    case 1: return "Linear intensity grey scale (255 is brightest).";
    case 2: return "The BT848 8bit colour cube.";
    case 3: return "RGB565 packed into 16 bit words.";
    case 4: return "RGB888 packed into 24bit words.";
    case 5: return "RGB888 packed into the low 3 bytes of 32bit words. The top 8bits are undefined.";
    case 6: return "RGV555 packed into 16 bit words, top bit undefined.";
    case 7: return "Video style YUV422 - 8bits packed 4bits Y 2bits U 2bits V";
    case 8:
    case 9: return "Describe me";
    case 10: return "YUV420 capture";
    case 11: return "YUV411 capture";
    case 12: return "RAW capture (BT848)";
    case 13: return "YUV 4:2:2 Planar";
    case 14: return "YUV 4:1:1 Planar";
    case 15: return "YUV 4:2:0 Planar";
    case 16: return "YUV 4:1:0 Planar";
    default: return NULL;
  }
}

}  // namespace

// Despite its name it returns to the caller. It reads errno, so it must be called straight after
// the failed request, before another call can change errno.
void error_exit(const char* what) {
  fprintf(stderr, "Error while doing ioctl %s: %s\n", what, strerror(errno));
}

// Opens the device only while *fd is -1 and stores the descriptor there, so later calls with the
// same variable reuse it. It does not return when the open fails: the process ends with status 1.
int check_device(CaptureDevice* dev, int* fd) {
  if (*fd == -1) {
    const char* device = "/dev/video0";
    *fd = dev->Open(device, O_RDWR);
    if (*fd == -1) {
      fprintf(stderr, "Error while accessing device %s: %s\n", device, strerror(errno));
      exit(1);
    }
  }
  return *fd;
}

// Goes to stdout, unlike error_exit, so the notice appears in its place within the printed
// settings.
void not_supported(const char* what) {
  printf("%s is not supported by the combination\n", what);
  printf("of your webcam and the driver.\n");
}

// Makes one request after another and prints what each brings; a failure costs only its own part
// of the output. The records are cleared first so that fields the driver leaves alone print as
// zero or as an empty text.
void dump_current_settings(CaptureDevice* dev, int fd) {
  v4l1::Capability cap;
  memset(&cap, 0, sizeof cap);
  if (Send(dev, fd, v4l1::kGCap, &cap, "VIDIOCGCAP")) printf("Current device: %s\n", cap.name);

  Probe probe;
  memset(&probe, 0, sizeof probe);
  if (Send(dev, fd, kProbe, &probe, "VIDIOCPWCPROBE")) {
    // A difference between the two names only brings a warning, and the dump goes on.
    if (strcmp(probe.name, cap.name) != 0)
      printf("Warning: this might not be a Philips compatible webcam!\n");
    printf("VIDIOCPWCPROBE returns: %s - %d\n", probe.name, probe.type);
  }

  v4l1::Window win;
  memset(&win, 0, sizeof win);
  if (Send(dev, fd, v4l1::kGWin, &win, "VIDIOCGWIN")) {
    printf("Resolution (x, y): %d, %d\n", win.width, win.height);
    printf("Offset: %d, %d\n", win.x, win.y);
    // Printed only when the field is not zero: flags of 0x0F0000 give 15. set_framerate takes the
    // same zero as a sign that the rate cannot be set.
    if (win.flags & kRateMask) printf("Framerate: %d\n", (win.flags & kRateMask) >> kRateShift);
  }

  v4l1::Picture pict;
  memset(&pict, 0, sizeof pict);
  if (Send(dev, fd, v4l1::kGPict, &pict, "VIDIOCGPICT")) {
    printf("Brightness: %d\n", pict.brightness);
    printf("Hue: %d\n", pict.hue);
    printf("Colour: %d\n", pict.colour);
    printf("Contrast: %d\n", pict.contrast);
    printf("Whiteness: %d\n", pict.whiteness);
    printf("Palette: ");
    const char* text = PaletteText(pict.palette);
    if (text)
      printf("%s\n", text);
    else
      printf("Unknown! (%d)\n", pict.palette);
  }

  // Shared by the int requests below; its value is used only after a request that went through, so
  // an earlier answer is not shown under a later name.
  int dummy = 0;
  if (Send(dev, fd, kGetCompression, &dummy, "VIDIOCPWCGCQUAL"))
    printf("Compression preference: %d\n", dummy);
  if (Send(dev, fd, kGetAgc, &dummy, "VIDIOCPWCGAGC")) printf("Automatic gain control: %d\n", dummy);

  WhiteBalance wb;
  memset(&wb, 0, sizeof wb);
  if (Send(dev, fd, kGetWb, &wb, "VIDIOCPWCGAWB")) {
    printf("Whitebalance mode: ");
    switch (wb.mode) {
      case kWbAuto: printf("auto\n"); break;
      case kWbManual: printf("manual (red: %d, blue: %d)\n", wb.manual_red, wb.manual_blue); break;
      case kWbIndoor: printf("indoor\n"); break;
      case kWbOutdoor: printf("outdoor\n"); break;
      case kWbFluorescent: printf("artificial lightning ('fl')\n"); break;
      default: printf("unknown!\n"); break;
    }
  }

  Leds leds;
  memset(&leds, 0, sizeof leds);
  // This request and those for flicker, noise and the motor bypass Send: a refusal is expected
  // with some cameras and is told as a missing feature, without the errno text.
  if (dev->Ioctl(fd, kGetLed, &leds) < 0) {
    not_supported("Blinking of LED");
  } else {
    printf("Led ON time: %d\n", leds.led_on);
    printf("Led OFF time: %d\n", leds.led_off);
  }

  if (Send(dev, fd, kGetContour, &dummy, "VIDIOCPWCGCONTOUR")) printf("Sharpness: %d\n", dummy);
  if (Send(dev, fd, kGetBacklight, &dummy, "VIDIOCPWCGBACKLIGHT"))
    printf("Backlight compensation mode: %s\n", dummy ? "on" : "off");

  if (dev->Ioctl(fd, kGetFlicker, &dummy) < 0)
    not_supported("Anti-flicker mode");
  else
    printf("Anti-flicker mode: %s\n", dummy ? "on" : "off");

  if (dev->Ioctl(fd, kGetDynNoise, &dummy) < 0) {
    not_supported("Noise reduction mode");
  } else {
    printf("Noise reduction mode: %d ", dummy);
    if (dummy == 0) printf("(none)");
    if (dummy == 3) printf("(high)");
    printf("\n");
  }

  MotorRange range;
  memset(&range, 0, sizeof range);
  if (dev->Ioctl(fd, kMotorGetRange, &range) < 0) {
    not_supported("Pan/tilt range");
  } else {
    printf("Pan min. : %d, max.: %d\n", range.pan_min, range.pan_max);
    printf("Tilt min.: %d, max.: %d\n", range.tilt_min, range.tilt_max);
  }

  MotorAngles angles;
  memset(&angles, 0, sizeof angles);
  // Asks for the position as absolute angles, as UpdateAngles does.
  angles.absolute = 1;
  if (dev->Ioctl(fd, kMotorGetAngle, &angles) < 0) {
    not_supported("Get pan/tilt position");
  } else {
    printf("Pan  (degrees * 100): %d\n", angles.pan);
    printf("Tilt (degrees * 100): %d\n", angles.tilt);
  }
}

// Like the other single-int setters below, this passes the value on unchanged; a value out of
// range is neither clamped nor refused here, but left to the driver.
void set_compression_preference(CaptureDevice* dev, int fd, int pref) {
  SendInt(dev, fd, kSetCompression, pref, "VIDIOCPWCSCQUAL");
}

void set_automatic_gain_control(CaptureDevice* dev, int fd, int pref) {
  SendInt(dev, fd, kSetAgc, pref, "VIDIOCPWCSAGC");
}

void set_shutter_speed(CaptureDevice* dev, int fd, int pref) {
  SendInt(dev, fd, kSetShutter, pref, "VIDIOCPWCSSHUTTER");
}

void set_sharpness(CaptureDevice* dev, int fd, int pref) {
  SendInt(dev, fd, kSetContour, pref, "VIDIOCPWCSCONTOUR");
}

void set_backlight_compensation(CaptureDevice* dev, int fd, int pref) {
  SendInt(dev, fd, kSetBacklight, pref, "VIDIOCPWCSBACKLIGHT");
}

void set_antiflicker_mode(CaptureDevice* dev, int fd, int mode) {
  SendInt(dev, fd, kSetFlicker, mode, "VIDIOCPWCSFLICKER");
}

void set_noise_reduction(CaptureDevice* dev, int fd, int mode) {
  SendInt(dev, fd, kSetDynNoise, mode, "VIDIOCPWCSDYNNOISE");
}

void flash_settings(CaptureDevice* dev, int fd) {
  // The save and the two restore requests are built with _IO and carry no record, hence the NULL.
  Send(dev, fd, kSaveUser, NULL, "VIDIOCPWCSUSER");
}

void restore_settings(CaptureDevice* dev, int fd) {
  Send(dev, fd, kRestoreUser, NULL, "VIDIOCPWCRUSER");
}

void restore_factory_settings(CaptureDevice* dev, int fd) {
  Send(dev, fd, kFactory, NULL, "VIDIOCPWCFACTORY");
}

// Takes the mode by name in upper or lower case, so "Auto" and "auto" are the same. An unknown
// name ends the process before any request is made.
void set_automatic_white_balance_mode(CaptureDevice* dev, int fd, const char* mode) {
  static const struct {
    const char* name;
    int mode;
  } kModes[] = {{"auto", kWbAuto},
                {"manual", kWbManual},
                {"indoor", kWbIndoor},
                {"outdoor", kWbOutdoor},
                {"fl", kWbFluorescent}};
  // The mark for "not found" has to be negative, because 0 is a real mode, kWbIndoor.
  int wanted = -1;
  for (const auto& m : kModes)
    if (strcasecmp(mode, m.name) == 0) wanted = m.mode;
  if (wanted < 0) {
    fprintf(stderr, "'%s' is not a known white balance mode.\n", mode);
    exit(1);
  }
  Update<WhiteBalance>(dev, fd, kGetWb, "VIDIOCPWCGAWB", kSetWb, "VIDIOCPWCSAWB",
                       [&](WhiteBalance& wb) { wb.mode = wanted; });
}

// Changes only the red gain and leaves the mode as it was read. The gain is what the camera is
// told in manual mode, so choosing "manual" is a separate call.
void set_automatic_white_balance_mode_red(CaptureDevice* dev, int fd, int val) {
  Update<WhiteBalance>(dev, fd, kGetWb, "VIDIOCPWCGAWB", kSetWb, "VIDIOCPWCSAWB",
                       [&](WhiteBalance& wb) { wb.manual_red = val; });
}

void set_automatic_white_balance_mode_blue(CaptureDevice* dev, int fd, int val) {
  Update<WhiteBalance>(dev, fd, kGetWb, "VIDIOCPWCGAWB", kSetWb, "VIDIOCPWCSAWB",
                       [&](WhiteBalance& wb) { wb.manual_blue = val; });
}

// Speed and delay share one record, so each of the two setters writes the other's value back as it
// was read.
void set_automatic_white_balance_speed(CaptureDevice* dev, int fd, int val) {
  Update<WbSpeed>(dev, fd, kGetWbSpeed, "VIDIOCPWCGAWBSPEED", kSetWbSpeed, "VIDIOCPWCSAWBSPEED",
                  [&](WbSpeed& sp) { sp.control_speed = val; });
}

void set_automatic_white_balance_delay(CaptureDevice* dev, int fd, int val) {
  Update<WbSpeed>(dev, fd, kGetWbSpeed, "VIDIOCPWCGAWBSPEED", kSetWbSpeed, "VIDIOCPWCSAWBSPEED",
                  [&](WbSpeed& sp) { sp.control_delay = val; });
}

// The time is in milliseconds. The off time travels in the same record and is kept.
void set_led_on_time(CaptureDevice* dev, int fd, int val) {
  Update<Leds>(dev, fd, kGetLed, "VIDIOCPWCGLED", kSetLed, "VIDIOCPWCSLED",
               [&](Leds& l) { l.led_on = val; });
}

void set_led_off_time(CaptureDevice* dev, int fd, int val) {
  Update<Leds>(dev, fd, kGetLed, "VIDIOCPWCGLED", kSetLed, "VIDIOCPWCSLED",
               [&](Leds& l) { l.led_off = val; });
}

// The rate is part of the window flags, so the whole window is read and written back with its size
// and offset as they were.
void set_framerate(CaptureDevice* dev, int fd, int framerate) {
  v4l1::Window win;
  memset(&win, 0, sizeof win);
  Send(dev, fd, v4l1::kGWin, &win, "VIDIOCGWIN");
  // The window starts zeroed, so a read that fills in nothing ends here as well.
  if (!(win.flags & kRateMask)) {
    fprintf(stderr, "This device doesn't support setting the framerate.\n");
    exit(1);
  }
  // Clears the old rate and puts in the new one, leaving the other flags alone. A rate of 15
  // becomes 0x0F0000. The second mask keeps a larger number out of the neighbouring bits, so 70
  // would be sent as 6.
  win.flags = (win.flags & ~kRateMask) | (((uint32_t)framerate << kRateShift) & kRateMask);
  Send(dev, fd, v4l1::kSWin, &win, "VIDIOCSWIN");
}

void query_pan_tilt_status(CaptureDevice* dev, int fd, int* status) {
  MotorStatus s;
  memset(&s, 0, sizeof s);
  // On failure *status keeps its old value, so the caller should set it beforehand.
  if (Send(dev, fd, kMotorStatus, &s, "VIDIOCPWCMPTSTATUS")) *status = s.status;
}

void reset_pan_tilt(CaptureDevice* dev, int fd, int flags) {
  SendInt(dev, fd, kMotorReset, flags, "VIDIOCPWCMPTRESET");
}

// Moves one axis to an absolute angle in hundredths of a degree, so 1000 means 10 degrees. The
// other axis is sent back as it was read; with a which that is neither constant, both are.
void set_pan_or_tilt(CaptureDevice* dev, int fd, char which, int value) {
  UpdateAngles(dev, fd, [&](MotorAngles& a) {
    if (which == SET_PAN) a.pan = value;
    if (which == SET_TILT) a.tilt = value;
  });
}

// Sets both axes in one request, where two calls of set_pan_or_tilt would read and write the
// angles twice.
void set_pan_and_tilt(CaptureDevice* dev, int fd, int pan, int tilt) {
  UpdateAngles(dev, fd, [&](MotorAngles& a) {
    a.pan = pan;
    a.tilt = tilt;
  });
}

void get_pan_or_tilt_limits(CaptureDevice* dev, int fd, int which, int* min, int* max) {
  MotorRange range;
  memset(&range, 0, sizeof range);
  // After a failure *min and *max are left untouched and nothing is returned to show it, so
  // callers need values in them beforehand.
  if (!Send(dev, fd, kMotorGetRange, &range, "VIDIOCPWCMPTGRANGE")) return;
  // Any value other than GET_PAN gives the tilt limits. Like the angles, they are in hundredths of
  // a degree.
  if (which == GET_PAN) {
    *min = range.pan_min;
    *max = range.pan_max;
  } else {
    *min = range.tilt_min;
    *max = range.tilt_max;
  }
}

}  // namespace pwc
