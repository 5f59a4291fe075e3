/* The laser proxy (see dravex/dravexc_laser.h). */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_laser.h"
#include "internal.h"
#include "proxy.h"

/* Turns laser scan messages into per-beam ranges, bearings, Cartesian points and intensities, and
   fetches the sensor's geometry or changes its configuration. Both scan message kinds end in
   copy_scan, which has size_scan fit the three arrays and then fills them in one pass. The arrays
   belong to the record and share scan_count as their length. Start angle and resolution are
   written both by scans and by an accepted configuration. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_laser_putmsg((dravexc_laser_t*)device, header, data);
}

dravexc_laser_t* dravexc_laser_create(dravexc_client_t* client, uint32_t index) {
  /* The zeroed record starts with NULL arrays and a count of 0, which size_scan and destroy rely
     on. */
  dravexc_laser_t* device = (dravexc_laser_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  dravexc_device_init(&device->info, client, DRAVEX_LASER_CODE, (uint16_t)index, putmsg);
  return device;
}

/* Nulling the pointers and zeroing the count together returns the record to its empty state, so a
   later destroy or resize does not free an array twice. */
static void release_scan(dravexc_laser_t* device) {
  free(device->scan);
  free(device->point);
  free(device->intensity);
  device->scan = NULL;
  device->point = NULL;
  device->intensity = NULL;
  device->scan_count = 0;
}

void dravexc_laser_destroy(dravexc_laser_t* device) {
  if (!device) return;
  /* The device state lies inside the record, so it is terminated before the arrays and the record
     are freed. */
  dravexc_device_term(&device->info);
  release_scan(device);
  free(device);
}

int dravexc_laser_subscribe(dravexc_laser_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_laser_unsubscribe(dravexc_laser_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* Sizes the three per-beam arrays for n beams; 0, or -1 (with the error)
 * after releasing them. */
static int size_scan(dravexc_laser_t* device, uint32_t n) {
  /* An unchanged beam count reuses the arrays, so a run of equally long scans allocates nothing. */
  if ((int)n == device->scan_count && (n == 0 || device->scan)) return 0;
  /* The old contents need no saving because copy_scan rewrites each entry. After a failed
     allocation the record therefore holds an empty scan, not the previous one. */
  release_scan(device);
  if (n == 0) return 0;
  device->scan = (double(*)[2])malloc((size_t)n * sizeof *device->scan);
  device->point = (dravex_point_2d_t*)malloc((size_t)n * sizeof *device->point);
  device->intensity = (int*)malloc((size_t)n * sizeof *device->intensity);
  /* One of the three may fail while the others succeed; release_scan handles the mix because free
     accepts NULL. */
  if (!device->scan || !device->point || !device->intensity) {
    release_scan(device);
    dravexc__error("Failed to allocate space to store scan data");
    return -1;
  }
  device->scan_count = (int)n;
  return 0;
}

static void copy_scan(dravexc_laser_t* device, const dravex_laser_data_t* scan) {
  /* The beam count is an int of the record. */
  uint32_t n = scan->ranges_count;
  /* Refused before anything is touched, so the previous scan stays readable. A zero count without
     an array is valid and empties the scan. */
  if (n > INT32_MAX || (n && !scan->ranges)) {
    dravexc__error("(putmsg) Laser scan of %u ranges refused", n);
    return;
  }
  if (size_scan(device, n) != 0) return;
  device->scan_start = scan->min_angle;
  device->scan_res = scan->resolution;
  device->max_range = scan->max_range;
  for (uint32_t i = 0; i < n; i++) {
    double r = scan->ranges[i];
    /* Bearings are in radians and grow by a fixed step: with scan_start -1.5 and scan_res 0.5,
       beam 3 lies at 0, and a range of 2 there gives the point (2, 0). */
    double b = device->scan_start + i * device->scan_res;
    device->scan[i][0] = r;
    device->scan[i][1] = b;
    device->point[i].x = r * cos(b);
    device->point[i].y = r * sin(b);
    /* Beams the scan gives no intensity for read 0. */
    device->intensity[i] =
        i < scan->intensity_count && scan->intensity ? scan->intensity[i] : 0;
  }
}

void dravexc_laser_putmsg(dravexc_laser_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type == DRAVEX_MSGTYPE_DATA) {
    if (header->subtype == DRAVEX_LASER_DATA_SCAN) {
      dravex_laser_data_t* scan = dravexc__proxy_body(header, data, sizeof *scan, "Laser");
      if (scan) copy_scan(device, scan);
      return;
    }
    if (header->subtype == DRAVEX_LASER_DATA_SCANPOSE) {
      dravex_laser_data_scanpose_t* s =
          dravexc__proxy_body(header, data, sizeof *s, "Laser");
      /* Only the embedded scan is used from this record. */
      if (s) copy_scan(device, &s->scan);
      return;
    }
  }
  dravexc__proxy_unknown(header, "laser");
}

int dravexc_laser_get_geom(dravexc_laser_t* device) {
  dravex_laser_geom_t* geom;
  if (dravexc__proxy_fetch(&device->info, DRAVEX_LASER_REQ_GET_GEOM, NULL,
                           (void**)&geom, "laser geometry") != 0)
    return -1;
  device->pose[0] = geom->pose.x;
  device->pose[1] = geom->pose.y;
  device->pose[2] = geom->pose.yaw;
  /* The size's first extent lies along x, the second along y. */
  device->size[0] = geom->size.width;
  device->size[1] = geom->size.length;
  dravex_laser_geom_t_free(geom);
  return 0;
}

/* Takes either the device's reply or the request that was sent. The maximum range is not stored
   here; copy_scan sets it. */
static void copy_config(dravexc_laser_t* device, const dravex_laser_config_t* config) {
  device->scan_start = config->min_angle;
  device->scan_res = config->resolution;
  device->range_res = config->range_res;
  device->intensity_on = config->intensity;
  device->scanning_frequency = config->scanning_frequency;
}

int dravexc_laser_set_config(dravexc_laser_t* device, double min_angle, double max_angle,
                             double resolution, double range_res, uint8_t intensity,
                             double scanning_frequency) {
  dravex_laser_config_t req;
  memset(&req, 0, sizeof req);
  req.min_angle = (float)min_angle;
  req.max_angle = (float)max_angle;
  req.resolution = (float)resolution;
  /* The caller passes no maximum range, so the request repeats the one in the record, which is 0
     from create until something such as a scan sets it. */
  req.max_range = (float)device->max_range;
  req.range_res = (float)range_res;
  req.intensity = intensity;
  req.scanning_frequency = (float)scanning_frequency;
  dravex_laser_config_t* reply = NULL;
  if (dravexc__proxy_request(&device->info, DRAVEX_LASER_REQ_SET_CONFIG, &req,
                             (void**)&reply) != 0)
    return -1;
  if (reply) {
    /* The reply's values win over the requested ones, so the record shows what the device reports. */
    copy_config(device, reply);
    dravex_laser_config_t_free(reply);
  } else {
    /* An acknowledgement without body: the device took what was sent. */
    copy_config(device, &req);
  }
  return 0;
}
