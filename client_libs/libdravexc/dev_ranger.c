/* The ranger proxy (see dravex/dravexc_ranger.h). */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_ranger.h"
#include "proxy.h"

/* Holds a range finder's readings, geometry and configuration, and derives a bearing and a 3D
   point for the readings. Messages arrive through this adapter and dravexc_ranger_putmsg, which
   checks the body, copies it into arrays the proxy owns and, for range data, recalculates bearings
   and points. The request functions at the end fill the same geometry and configuration fields
   from replies. Order matters: ranges, geometry and configuration must be stored before the
   calculations run, since these read all three. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_ranger_putmsg((dravexc_ranger_t*)device, header, data);
}

dravexc_ranger_t* dravexc_ranger_create(dravexc_client_t* client, uint32_t index) {
  /* Zeroed memory gives NULL arrays and zero counts, which the later resize and free calls rely
     on. */
  dravexc_ranger_t* device = (dravexc_ranger_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  dravexc_device_init(&device->info, client, DRAVEX_RANGER_CODE, (uint16_t)index,
                      putmsg);
  return device;
}

void dravexc_ranger_destroy(dravexc_ranger_t* device) {
  if (!device) return;
  /* The info record lies inside the proxy, so it has to be shut down before the memory is freed. */
  dravexc_device_term(&device->info);
  free(device->ranges);
  free(device->intensities);
  free(device->element_poses);
  free(device->element_sizes);
  free(device->bearings);
  free(device->points);
  free(device);
}

int dravexc_ranger_subscribe(dravexc_ranger_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_ranger_unsubscribe(dravexc_ranger_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* Replaces one owned array and its count together. A count without values is reported and leaves
   the old array and count in place; if dravexc__assign gives NULL, the count becomes 0 so that
   readers do not follow a NULL pointer. */
static void copy_doubles(double** array, uint32_t* count, uint32_t n,
                         const double* values, const char* what) {
  if (n && !values) {
    dravexc__error("(putmsg) Ranger message without its %s", what);
    return;
  }
  *array = dravexc__assign(*array, values, n, sizeof(double), what);
  *count = *array ? n : 0;
}

void dravexc_ranger_copy_range_data(dravexc_ranger_t* device,
                                    const dravex_ranger_data_range_t* data) {
  copy_doubles(&device->ranges, &device->ranges_count, data->ranges_count,
               data->ranges, "range data");
}

void dravexc_ranger_copy_intns_data(dravexc_ranger_t* device,
                                    const dravex_ranger_data_intns_t* data) {
  copy_doubles(&device->intensities, &device->intensities_count,
               data->intensities_count, data->intensities, "intensity data");
}

/* Replaces the pose, size and per-element arrays. The old arrays are dropped first and
   element_count stays 0 until both new ones are ready, so an early return leaves a consistent
   proxy without elements. Bearings and points are not recalculated here; callers with range data
   do that afterwards. */
void dravexc_ranger_copy_geom(dravexc_ranger_t* device,
                              const dravex_ranger_geom_t* geom) {
  device->device_pose = geom->pose;
  device->device_size = geom->size;
  free(device->element_poses);
  free(device->element_sizes);
  device->element_poses = NULL;
  device->element_sizes = NULL;
  device->element_count = 0;

  uint32_t n = geom->element_poses_count;
  if (n == 0) return;
  if (!geom->element_poses) {
    dravexc__error("(putmsg) Ranger geometry without its sensor poses");
    return;
  }
  device->element_poses = (dravex_pose3d_t*)malloc((size_t)n * sizeof(dravex_pose3d_t));
  if (!device->element_poses) {
    dravexc__error("Failed to allocate space to store sensor poses");
    return;
  }
  memcpy(device->element_poses, geom->element_poses, (size_t)n * sizeof(dravex_pose3d_t));
  /* One size per element whatever the geometry gave, so that readers of
   * element_count entries stay inside the array. */
  device->element_sizes = (dravex_size3d_t*)calloc(n, sizeof(dravex_size3d_t));
  /* Poses and sizes exist as a pair: without room for the sizes the poses are given up as well,
     and element_count remains 0. */
  if (!device->element_sizes) {
    free(device->element_poses);
    device->element_poses = NULL;
    dravexc__error("Failed to allocate space to store sensor sizes");
    return;
  }
  /* Copies the smaller of the two counts. With 3 poses and 2 sizes, two sizes are copied and the
     third stays zero from calloc; with 3 poses and 5 sizes, the last two are ignored. */
  uint32_t sizes = geom->element_sizes_count < n ? geom->element_sizes_count : n;
  if (sizes && geom->element_sizes)
    memcpy(device->element_sizes, geom->element_sizes, (size_t)sizes * sizeof(dravex_size3d_t));
  device->element_count = n;
}

void dravexc_ranger_copy_config(dravexc_ranger_t* device,
                                const dravex_ranger_config_t* config) {
  device->min_angle = config->min_angle;
  device->max_angle = config->max_angle;
  device->angular_res = config->angular_res;
  device->min_range = config->min_range;
  device->max_range = config->max_range;
  device->range_res = config->range_res;
  device->frequency = config->frequency;
}

/* Sizes the bearings to match the ranges, so it must run after the range data is stored. A failed
   resize sets the count to 0. */
void dravexc_ranger_calculate_bearings(dravexc_ranger_t* device) {
  device->bearings =
      dravexc__resize(device->bearings, device->ranges_count, sizeof(double), "bearings");
  device->bearings_count = device->bearings ? device->ranges_count : 0;
  uint32_t n = device->bearings_count;
  /* Without geometry there is nothing to calculate from. Fewer readings than elements also stops
     here, because the loop over the elements would write past the array: 5 ranges with 8 elements
     fill nothing. */
  if (n == 0 || n < device->element_count || device->element_count == 0) return;
  if (device->element_count == 1) {
    double angle = device->min_angle;
    /* A single element is taken as sweeping: reading i lies i steps from min_angle, turned by the
       device's yaw. With yaw 0.1, min_angle -1.0 and angular_res 0.5, the bearings run -0.9, -0.4,
       0.1. */
    for (uint32_t i = 0; i < n; i++) {
      device->bearings[i] = device->device_pose.yaw + angle;
      angle += device->angular_res;
    }
  } else {
    /* With several elements each has its own fixed direction, so reading i belongs to element i
       and min_angle and angular_res play no part. */
    for (uint32_t i = 0; i < device->element_count; i++)
      device->bearings[i] = device->element_poses[i].yaw;
  }
}

/* Turns the ranges into Cartesian points under the same conditions as the bearings. It works from
   the angles and poses directly, not from the bearings array, so the two calculations do not
   depend on each other's order. */
void dravexc_ranger_calculate_points(dravexc_ranger_t* device) {
  device->points = dravexc__resize(device->points, device->ranges_count,
                                   sizeof(dravex_point_3d_t), "points");
  device->points_count = device->points ? device->ranges_count : 0;
  uint32_t n = device->points_count;
  if (n == 0 || n < device->element_count || device->element_count == 0) return;
  if (device->element_count == 1) {
    /* The device's pose is not applied: points are in the device's frame. */
    double angle = device->min_angle;
    /* The sweep stays in one plane, hence z is 0. A range of 2 at angle 0 gives the point (2, 0,
       0). */
    for (uint32_t i = 0; i < n; i++) {
      double r = device->ranges[i];
      device->points[i].x = r * cos(angle);
      device->points[i].y = r * sin(angle);
      device->points[i].z = 0;
      angle += device->angular_res;
    }
  } else {
    for (uint32_t i = 0; i < device->element_count; i++) {
      const dravex_pose3d_t* p = &device->element_poses[i];
      double r = device->ranges[i];
      /* b is the range's length projected on the horizontal plane; yaw then splits it into x and
         y, and the element's position is added. A range of 2 from an element at (1, 0, 0.5) with
         pitch 0 and yaw of a quarter turn gives about (1, 2, 0.5). */
      double b = r * cos(p->pitch);
      device->points[i].x = b * cos(p->yaw) + p->x;
      device->points[i].y = b * sin(p->yaw) + p->y;
      device->points[i].z = r * sin(p->pitch) + p->z;
    }
  }
}

/* The body as a record of this size, or NULL (with the error) when it is
 * missing or short. */
static void* record(const dravex_msghdr_t* header, void* data, size_t size) {
  if (header->size == 0 || !data) {
    dravexc__error("(putmsg) Ranger message size <= 0 in message %s/%d",
                   msgtype_to_str(header->type), header->subtype);
    return NULL;
  }
  if (header->size < size) {
    dravexc__error("(putmsg) Ranger message too short in message %s/%d",
                   msgtype_to_str(header->type), header->subtype);
    return NULL;
  }
  return data;
}

void dravexc_ranger_putmsg(dravexc_ranger_t* device, dravex_msghdr_t* header,
                           void* data) {
  if (header->type == DRAVEX_MSGTYPE_DATA) {
    switch (header->subtype) {
      case DRAVEX_RANGER_DATA_RANGE: {
        dravex_ranger_data_range_t* r = record(header, data, sizeof *r);
        if (!r) return;
        dravexc_ranger_copy_range_data(device, r);
        dravexc_ranger_calculate_bearings(device);
        dravexc_ranger_calculate_points(device);
        return;
      }
      case DRAVEX_RANGER_DATA_RANGEPOSE: {
        dravex_ranger_data_range_pose_t* r = record(header, data, sizeof *r);
        if (!r) return;
        dravexc_ranger_copy_range_data(device, &r->data);
        /* Geometry and configuration are optional parts of this message. They go in before the
           calculations so that the new ranges are paired with the pose and angles sent along with
           them. */
        if (r->have_geom) dravexc_ranger_copy_geom(device, &r->geom);
        if (r->have_config) dravexc_ranger_copy_config(device, &r->config);
        dravexc_ranger_calculate_bearings(device);
        dravexc_ranger_calculate_points(device);
        return;
      }
      case DRAVEX_RANGER_DATA_INTNS: {
        dravex_ranger_data_intns_t* r = record(header, data, sizeof *r);
        if (!r) return;
        dravexc_ranger_copy_intns_data(device, r);
        return;
      }
      case DRAVEX_RANGER_DATA_INTNSPOSE: {
        dravex_ranger_data_intns_pose_t* r = record(header, data, sizeof *r);
        if (!r) return;
        dravexc_ranger_copy_intns_data(device, &r->data);
        /* Intensities do not enter into bearings or points, so neither is recalculated, even when
           new geometry comes with them. */
        if (r->have_geom) dravexc_ranger_copy_geom(device, &r->geom);
        if (r->have_config) dravexc_ranger_copy_config(device, &r->config);
        return;
      }
      case DRAVEX_RANGER_DATA_GEOM: {
        dravex_ranger_geom_t* g = record(header, data, sizeof *g);
        if (!g) return;
        dravexc_ranger_copy_geom(device, g);
        return;
      }
    }
  }
  /* The handled cases return on their own, so what reaches this point is another message type or
     an unknown data subtype. */
  dravexc__warning("warning : Skipping ranger message with unknown type/subtype: %s/%d\n",
                   msgtype_to_str(header->type), header->subtype);
}

/* A request's result as the proxies give it: 0, or -1 for any failure. */
static int request(dravexc_ranger_t* device, uint8_t subtype, void* body,
                   void** reply) {
  return dravexc_client_request(device->info.client, &device->info, subtype, body,
                                reply) < 0
             ? -1
             : 0;
}

/* Success without a reply body returns 0 and keeps the geometry already stored. */
int dravexc_ranger_get_geom(dravexc_ranger_t* device) {
  dravex_ranger_geom_t* geom = NULL;
  if (request(device, DRAVEX_RANGER_REQ_GET_GEOM, NULL, (void**)&geom) != 0) return -1;
  if (geom) {
    dravexc_ranger_copy_geom(device, geom);
    dravex_ranger_geom_t_free(geom);
  }
  return 0;
}

int dravexc_ranger_power_config(dravexc_ranger_t* device, uint8_t value) {
  dravex_ranger_power_req_t req;
  req.state = value;
  return request(device, DRAVEX_RANGER_REQ_POWER, &req, NULL);
}

int dravexc_ranger_intns_config(dravexc_ranger_t* device, uint8_t value) {
  dravex_ranger_intns_req_t req;
  req.state = value;
  return request(device, DRAVEX_RANGER_REQ_INTNS, &req, NULL);
}

int dravexc_ranger_set_config(dravexc_ranger_t* device, double min_angle,
                              double max_angle, double angular_res,
                              double min_range, double max_range,
                              double range_res, double frequency) {
  dravex_ranger_config_t req;
  req.min_angle = min_angle;
  req.max_angle = max_angle;
  req.angular_res = angular_res;
  req.min_range = min_range;
  req.max_range = max_range;
  req.range_res = range_res;
  req.frequency = frequency;
  dravex_ranger_config_t* reply = NULL;
  if (request(device, DRAVEX_RANGER_REQ_SET_CONFIG, &req, (void**)&reply) != 0)
    return -1;
  /* A reply's values win over the requested ones, so the proxy shows what the device reports.
     After a failed request the stored configuration is unchanged. */
  if (reply) {
    dravexc_ranger_copy_config(device, reply);
    dravex_ranger_config_t_free(reply);
  } else {
    /* An acknowledgement without body: the device took what was sent. */
    dravexc_ranger_copy_config(device, &req);
  }
  return 0;
}

int dravexc_ranger_get_config(dravexc_ranger_t* device, double* min_angle,
                              double* max_angle, double* angular_res,
                              double* min_range, double* max_range,
                              double* range_res, double* frequency) {
  dravex_ranger_config_t* reply = NULL;
  if (request(device, DRAVEX_RANGER_REQ_GET_CONFIG, NULL, (void**)&reply) != 0)
    return -1;
  /* When the reply has no body, the outputs below are served from the configuration already
     stored. */
  if (reply) {
    dravexc_ranger_copy_config(device, reply);
    dravex_ranger_config_t_free(reply);
  }
  /* A caller may pass NULL for a value it does not want; the proxy's own fields are updated
     regardless. */
  if (min_angle) *min_angle = device->min_angle;
  if (max_angle) *max_angle = device->max_angle;
  if (angular_res) *angular_res = device->angular_res;
  if (min_range) *min_range = device->min_range;
  if (max_range) *max_range = device->max_range;
  if (range_res) *range_res = device->range_res;
  if (frequency) *frequency = device->frequency;
  return 0;
}
