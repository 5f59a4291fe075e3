/* The imu proxy (see dravex/dravexc_imu.h). */
#include <string.h>

#include "dravex/dravexc_imu.h"
#include "proxy.h"

/* Merges several kinds of IMU data message into one device record and sends two configuration
   requests. The handler registered at creation forwards to the public putmsg, which picks the
   record type by subtype. Each kind fills only some of the fields, and the rest keep what earlier
   messages gave, so the record may mix values from different messages. The requests change nothing
   in the record themselves. */
static void putmsg(void* device, dravex_msghdr_t* header, void* data) {
  dravexc_imu_putmsg((dravexc_imu_t*)device, header, data);
}

dravexc_imu_t* dravexc_imu_create(dravexc_client_t* client, uint32_t index) {
  return dravexc__proxy_create(client, sizeof(dravexc_imu_t), DRAVEX_IMU_CODE, index,
                               putmsg);
}

void dravexc_imu_destroy(dravexc_imu_t* device) {
  if (!device) return;
  dravexc_device_term(&device->info);
  free(device);
}

int dravexc_imu_subscribe(dravexc_imu_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_imu_unsubscribe(dravexc_imu_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* The length is that of the device's array, so the message's readings must be at least as large. */
static void copy_raw(dravexc_imu_t* device, const dravex_imu_data_raw_t* raw) {
  memcpy(device->raw, raw->readings, sizeof device->raw);
}

void dravexc_imu_putmsg(dravexc_imu_t* device, dravex_msghdr_t* header, void* data) {
  if (header->type != DRAVEX_MSGTYPE_DATA) {
    dravexc__skip("imu", header);
    return;
  }
  switch (header->subtype) {
    case DRAVEX_IMU_DATA_POSE: {
      dravex_imu_data_pose_t* d = dravexc__record(header, data, sizeof *d);
      /* The whole pose is replaced, position and angles alike. */
      if (d) device->pose = d->pose;
      return;
    }
    case DRAVEX_IMU_DATA_RAW: {
      dravex_imu_data_raw_t* d = dravexc__record(header, data, sizeof *d);
      if (d) copy_raw(device, d);
      return;
    }
    case DRAVEX_IMU_DATA_QUATERNION: {
      dravex_imu_data_quaternion_t* d = dravexc__record(header, data, sizeof *d);
      if (!d) return;
      /* A quaternion message updates raw readings and q0 to q3 but not the pose, whose angles may
         then be older. */
      copy_raw(device, &d->raw);
      device->q0 = d->q0;
      device->q1 = d->q1;
      device->q2 = d->q2;
      device->q3 = d->q3;
      return;
    }
    case DRAVEX_IMU_DATA_EULER: {
      dravex_imu_data_euler_t* d = dravexc__record(header, data, sizeof *d);
      if (!d) return;
      /* The angles only: the position stays what a pose gave. */
      copy_raw(device, &d->raw);
      device->pose.roll = d->orientation.roll;
      device->pose.pitch = d->orientation.pitch;
      device->pose.yaw = d->orientation.yaw;
      return;
    }
    case DRAVEX_IMU_DATA_FULL: {
      dravex_imu_data_full_t* d = dravexc__record(header, data, sizeof *d);
      if (!d) return;
      /* Only the first three raw elements are refreshed, narrowed to float; any further ones keep
         older readings. The acceleration is also stored unconverted in acc below. */
      device->raw[0] = (float)d->acc.x;
      device->raw[1] = (float)d->acc.y;
      device->raw[2] = (float)d->acc.z;
      device->pose = d->pose;
      device->vel = d->vel;
      device->acc = d->acc;
      return;
    }
    default:
      /* An unknown subtype is reported and leaves the record unchanged. */
      dravexc__warning("warning : skipping imu message with unknown data subtype: %d\n",
                       header->subtype);
  }
}

/* Sent as a request rather than a plain write; the null last argument means no reply body is
   wanted. */
int dravexc_imu_datatype(dravexc_imu_t* device, uint8_t value) {
  dravex_imu_datatype_req_t req;
  req.value = value;
  return dravexc_client_request(device->info.client, &device->info,
                                DRAVEX_IMU_REQ_SET_DATATYPE, &req, NULL);
}

int dravexc_imu_reset_orientation(dravexc_imu_t* device, int value) {
  dravex_imu_reset_orientation_req_t req;
  /* The signed value is carried as unsigned, so -1 would be sent as 4294967295. */
  req.value = (uint32_t)value;
  return dravexc_client_request(device->info.client, &device->info,
                                DRAVEX_IMU_REQ_RESET_ORIENTATION, &req, NULL);
}
