/* The ranger proxy: the client's image of a ranger device (interface 62).
 *
 * It keeps the device's last ranges and intensities, its geometry and its
 * configuration, and derives a bearing and a 3-D point for every range:
 * for a scanning device (one element) the i-th range lies at min_angle +
 * i * angular_res; for a device of several elements range i is measured
 * along element i's pose.
 *
 * The record owns its arrays and resizes them to each new message. Arrays
 * that are sized but cannot be computed (no geometry yet, fewer ranges than
 * elements, ranges beyond the elements) hold zeros. element_poses and
 * element_sizes both hold element_count entries (sizes the geometry did not
 * give are zero). */
#ifndef DRAVEX_DRAVEXC_RANGER_H
#define DRAVEX_DRAVEXC_RANGER_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_ranger {
  dravexc_device_t info;
  /* Elements whose poses the record holds (1 for a scanning device). */
  uint32_t element_count;
  /* The configuration: first and last bearing and step (rad), range limits
   * and resolution (m), scanning frequency (Hz). */
  double min_angle;
  double max_angle;
  double angular_res;
  double min_range;
  double max_range;
  double range_res;
  double frequency;
  /* The device on the robot and its size. */
  dravex_pose3d_t device_pose;
  dravex_size3d_t device_size;
  /* Each element's pose relative to the device, and its size;
   * element_count entries each. */
  dravex_pose3d_t* element_poses;
  dravex_size3d_t* element_sizes;
  /* The last ranges (m) and intensities. */
  uint32_t ranges_count;
  double* ranges;
  uint32_t intensities_count;
  double* intensities;
  /* A bearing (rad) and a point (m) per range. */
  uint32_t bearings_count;
  double* bearings;
  uint32_t points_count;
  dravex_point_3d_t* points;
} dravexc_ranger_t;

/* A zeroed proxy for ranger:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_ranger_t* dravexc_ranger_create(dravexc_client_t* client,
                                                       uint32_t index);
/* Unregisters the proxy and releases it with every array it owns. */
DRAVEXC_EXPORT void dravexc_ranger_destroy(dravexc_ranger_t* device);
DRAVEXC_EXPORT int dravexc_ranger_subscribe(dravexc_ranger_t* device, int access);
DRAVEXC_EXPORT int dravexc_ranger_unsubscribe(dravexc_ranger_t* device);
/* The data handler: ranges (1), ranges with geometry (2), intensities (3),
 * intensities with geometry (4) and geometry (5). */
DRAVEXC_EXPORT void dravexc_ranger_putmsg(dravexc_ranger_t* device,
                                          dravex_msghdr_t* header, void* data);

/* Requests; each returns 0, or -1 on failure or refusal (the record is then
 * unchanged and dravexc_error_str says why). */
/* Fetches the geometry into the record. */
DRAVEXC_EXPORT int dravexc_ranger_get_geom(dravexc_ranger_t* device);
/* Switches the device on (non-zero) or off. */
DRAVEXC_EXPORT int dravexc_ranger_power_config(dravexc_ranger_t* device,
                                               uint8_t value);
/* Turns intensity data on (non-zero) or off. */
DRAVEXC_EXPORT int dravexc_ranger_intns_config(dravexc_ranger_t* device,
                                               uint8_t value);
/* Sets the configuration; the record takes the one the device answers
 * (the values sent when the answer has no body). */
DRAVEXC_EXPORT int dravexc_ranger_set_config(dravexc_ranger_t* device,
                                             double min_angle, double max_angle,
                                             double angular_res, double min_range,
                                             double max_range, double range_res,
                                             double frequency);
/* Fetches the configuration into the record; each output that is not NULL
 * receives its value. */
DRAVEXC_EXPORT int dravexc_ranger_get_config(dravexc_ranger_t* device,
                                             double* min_angle, double* max_angle,
                                             double* angular_res, double* min_range,
                                             double* max_range, double* range_res,
                                             double* frequency);

/* The handler's steps, exported for programs that feed the record
 * themselves. */
DRAVEXC_EXPORT void dravexc_ranger_copy_range_data(
    dravexc_ranger_t* device, const dravex_ranger_data_range_t* data);
DRAVEXC_EXPORT void dravexc_ranger_copy_intns_data(
    dravexc_ranger_t* device, const dravex_ranger_data_intns_t* data);
DRAVEXC_EXPORT void dravexc_ranger_copy_geom(dravexc_ranger_t* device,
                                             const dravex_ranger_geom_t* geom);
DRAVEXC_EXPORT void dravexc_ranger_copy_config(dravexc_ranger_t* device,
                                               const dravex_ranger_config_t* config);
DRAVEXC_EXPORT void dravexc_ranger_calculate_bearings(dravexc_ranger_t* device);
DRAVEXC_EXPORT void dravexc_ranger_calculate_points(dravexc_ranger_t* device);

#ifdef __cplusplus
}
#endif

#endif
