// Reading and changing the settings of Philips webcams through the private
// requests of the kernel's webcam driver: a report of every setting, frame
// rate, compression, gain, shutter, white balance, LED, sharpness,
// backlight, anti-flicker, noise reduction, saved settings and the pan and
// tilt motor. Every function but check_device works on a node the caller
// opened (through dev). Failed requests are reported and not retried.
#ifndef DRAVEX_DRIVERS_SETPWC_API_H
#define DRAVEX_DRIVERS_SETPWC_API_H

class CaptureDevice;

namespace pwc {

extern const int SET_PAN;
extern const int SET_TILT;
extern const int GET_PAN;
extern const int GET_TILT;

// Reports a failed request on the error stream; the caller goes on.
void error_exit(const char* what);
// Opens /dev/video0 when *fd is -1 (the process ends when it cannot).
int check_device(CaptureDevice* dev, int* fd);
void not_supported(const char* what);

void dump_current_settings(CaptureDevice* dev, int fd);
void set_compression_preference(CaptureDevice* dev, int fd, int pref);
void set_automatic_gain_control(CaptureDevice* dev, int fd, int pref);
void set_shutter_speed(CaptureDevice* dev, int fd, int pref);
void set_sharpness(CaptureDevice* dev, int fd, int pref);
void set_backlight_compensation(CaptureDevice* dev, int fd, int pref);
void set_antiflicker_mode(CaptureDevice* dev, int fd, int mode);
void set_noise_reduction(CaptureDevice* dev, int fd, int mode);
void flash_settings(CaptureDevice* dev, int fd);
void restore_settings(CaptureDevice* dev, int fd);
void restore_factory_settings(CaptureDevice* dev, int fd);
void set_automatic_white_balance_mode(CaptureDevice* dev, int fd, const char* mode);
void set_automatic_white_balance_mode_red(CaptureDevice* dev, int fd, int val);
void set_automatic_white_balance_mode_blue(CaptureDevice* dev, int fd, int val);
void set_automatic_white_balance_speed(CaptureDevice* dev, int fd, int val);
void set_automatic_white_balance_delay(CaptureDevice* dev, int fd, int val);
void set_led_on_time(CaptureDevice* dev, int fd, int val);
void set_led_off_time(CaptureDevice* dev, int fd, int val);
void set_framerate(CaptureDevice* dev, int fd, int framerate);

void query_pan_tilt_status(CaptureDevice* dev, int fd, int* status);
void reset_pan_tilt(CaptureDevice* dev, int fd, int flags);
void set_pan_or_tilt(CaptureDevice* dev, int fd, char which, int value);
void set_pan_and_tilt(CaptureDevice* dev, int fd, int pan, int tilt);
void get_pan_or_tilt_limits(CaptureDevice* dev, int fd, int which, int* min, int* max);

}  // namespace pwc

#endif
