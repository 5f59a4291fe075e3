// The CMUcam2 serial library: one camera per handle, on a SerialLine. The
// line protocol is written down in this directory's README.
//
// Every answer is awaited at most one second. The calls may be made from a
// driver's worker thread, where each wait is a stopping point. A handle is
// used by one thread at a time.
#ifndef DRAVEX_DRIVERS_CMUCAM_SERIAL_H
#define DRAVEX_DRIVERS_CMUCAM_SERIAL_H

#include <stddef.h>
#include <stdint.h>

// The largest frame kept; larger ones are cut to it.
#define CMUCAM_IMAGE_WIDTH 174
#define CMUCAM_IMAGE_HEIGHT 143
// The largest frame the parser accepts at all, per side.
#define CMUCAM_MAX_FRAME_SIDE 1024

// A colour to track: the box of red, green and blue limits. reserved is
// never sent.
typedef struct {
  uint16_t reserved;
  uint16_t rmin, rmax;
  uint16_t gmin, gmax;
  uint16_t bmin, bmax;
} color_config;

// One tracking packet: the centroid, two opposite corners of the bounding
// box, the pixels tracked and the camera's confidence.
typedef struct {
  int middle_x, middle_y;
  int left_x, left_y;
  int right_x, right_y;
  int blob_area;
  int confidence;
} packet_t;

typedef struct {
  int red, green, blue;
} cmucam_pixel;

// One frame: pixel[i][j] is column j of row i, top row first.
typedef struct {
  int channel;  // as asked for (-1: every channel)
  int xsize;    // width kept
  int ysize;    // height kept
  int bytes;    // pixel bytes the camera sent
  cmucam_pixel pixel[CMUCAM_IMAGE_HEIGHT][CMUCAM_IMAGE_WIDTH];
} packet_f;

// The imager's settings.
typedef struct {
  uint16_t reserved;  // left 0, never sent
  uint16_t brightness;
  uint16_t contrast;
  uint8_t colormode;
  uint8_t autogain;
} imager_config;

// A handle, or -1 after perror.
int open_port(const char* devicepath);
void close_port(int handle);
// 1 when the camera acknowledged, 0 otherwise.
int auto_servoing(int handle, int on);
int track_blob(int handle, color_config colour);
// 1 with the next tracking packet; 0 when none came whole within 1 s.
int get_t_packet(int handle, packet_t* packet);
int stop_tracking(int handle);
int set_imager_config(int handle, imager_config config);
int set_servo_position(int handle, int servo, int position);
// The position, or INT_MIN when the camera did not tell it.
int get_servo_position(int handle, int servo);
// 0 with a frame; -1 when none came whole within 1 s of silence.
int read_image(int handle, int channel, packet_f* frame);

// The parser of the camera's lines, on its own so that it can be fed
// anything. A line comes without its '\r'.
//
// 1 for "ACK", 0 for "NCK", each optionally followed by one integer (then
// *value is set and *has_value 1); -1 for anything else.
int cmucam2_parse_answer(const char* line, int* value, int* has_value);
// 1 with the packet of a line "T" and eight integers; 0 otherwise.
int cmucam2_parse_t_packet(const char* line, packet_t* packet);
// 1 with the size of a frame line "<width> <height>" (each 1 to
// CMUCAM_MAX_FRAME_SIDE); 0 otherwise.
int cmucam2_parse_frame_size(const char* line, int* width, int* height);
// Stores the pixels of a frame of width x height sent as rows of bytes r,
// g, b (bytes holds width * height * 3), cut to the largest frame kept.
void cmucam2_store_frame(packet_f* frame, int width, int height, const uint8_t* bytes);

#endif
