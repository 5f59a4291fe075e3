/* The laser proxy: the client's image of a laser scanner (interface 6).
 *
 * It keeps the last scan (data 1, and the scan of data 2 without its pose)
 * with a bearing and a point in the laser's frame for every beam: beam i
 * lies at scan_start + i * scan_res, and its point is (r cos b, r sin b).
 * The record owns its arrays and resizes them to each scan. */
#ifndef DRAVEX_DRAVEXC_LASER_H
#define DRAVEX_DRAVEXC_LASER_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_laser {
  dravexc_device_t info;
  /* The laser on the robot (x, y in m, yaw in rad) and its size (length
   * along x, width along y, m), from dravexc_laser_get_geom. */
  double pose[3];
  double size[2];
  /* The configuration: intensities on, the scan's first bearing and step
   * (rad), the range resolution (m) and the scanning frequency (Hz). */
  int intensity_on;
  int scan_count;
  double scan_start;
  double scan_res;
  double range_res;
  double scanning_frequency;
  /* Per beam, scan_count entries each: (range m, bearing rad), the point
   * (m) and the intensity. */
  double (*scan)[2];
  dravex_point_2d_t* point;
  int* intensity;
  /* The last scan's maximum range (m), sent back by dravexc_laser_set_config. */
  double max_range;
} dravexc_laser_t;

/* A zeroed proxy for laser:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_laser_t* dravexc_laser_create(dravexc_client_t* client,
                                                     uint32_t index);
/* Unregisters the proxy and releases it with its arrays. */
DRAVEXC_EXPORT void dravexc_laser_destroy(dravexc_laser_t* device);
DRAVEXC_EXPORT int dravexc_laser_subscribe(dravexc_laser_t* device, int access);
DRAVEXC_EXPORT int dravexc_laser_unsubscribe(dravexc_laser_t* device);
/* The data handler: scans (1) and scans with a pose (2). */
DRAVEXC_EXPORT void dravexc_laser_putmsg(dravexc_laser_t* device,
                                         dravex_msghdr_t* header, void* data);

/* Requests; each returns 0, or -1 on failure or refusal (the record is then
 * unchanged and dravexc_error_str says why). */
/* Fetches the laser's pose and size. */
DRAVEXC_EXPORT int dravexc_laser_get_geom(dravexc_laser_t* device);
/* Sets the configuration (with the last scan's maximum range); the record
 * takes the one the device answers, or the values sent when the answer has
 * no body. */
DRAVEXC_EXPORT int dravexc_laser_set_config(dravexc_laser_t* device,
                                            double min_angle, double max_angle,
                                            double resolution, double range_res,
                                            uint8_t intensity,
                                            double scanning_frequency);

#ifdef __cplusplus
}
#endif

#endif
