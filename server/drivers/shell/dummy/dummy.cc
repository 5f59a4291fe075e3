/*
 * Publishes one prepared record per period for whichever interface the configuration names. The
 * constructor takes the address and the rate and marks the driver as failed when either is
 * unusable. Main then runs in the driver's own thread, keeps a schedule on the monotonic clock and
 * handles messages while it waits. Once per period it calls PublishCanned, which picks the record
 * by interface code. The camera's grey level is the one value that changes between records; Main
 * resets it and PublishCanned advances it, both in that thread.
 */
#include "dummy.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dravex/catalogue.h"
#include "dravex/clock.h"
#include "dravex/configfile.h"
#include "dravex/drivertable.h"
#include "dravex/error.h"

// The first failing check sets the error and returns, so the checks further down can rely on the
// earlier ones. Without a "rate" key the initial 10 Hz stays.
Dummy::Dummy(ConfigFile* cf, int section)
    : ThreadedDriver(cf, section, false, DRAVEX_MSGQUEUE_DEFAULT_MAXLEN),
      rate(10.0),
      grey(0) {
  // Interface 0: an entry of any interface.
  if (cf->ReadDeviceAddr(&provided_addr, section, "provides", 0, -1, NULL) != 0) {
    SetError(-1);
    return;
  }
  if (AddInterface(provided_addr) != 0) {
    SetError(-1);
    return;
  }
  rate = cf->ReadFloat(section, "rate", rate);
  // Written as a negated comparison so that a NaN is refused too, since NaN > 0 is false. An
  // infinite rate would give a period of zero.
  if (!(rate > 0) || !isfinite(rate)) {
    DRAVEX_ERROR("error   : dummy: rate must be a positive number of Hz, not %g\n",
                 rate);
    SetError(-1, "rate is not a positive number of Hz");
    return;
  }
  // Beyond this the worker would only spin at full CPU.
  if (rate > DUMMY_MAX_RATE) {
    // The limit itself is allowed: 1e6 Hz passes and gives a period of one microsecond.
    DRAVEX_ERROR("error   : dummy: rate %g Hz is above the highest, %g Hz\n", rate,
                 DUMMY_MAX_RATE);
    SetError(-1, "rate above the highest");
    return;
  }
}

Dummy::~Dummy() {}

// Returns 0 for a request it has answered and -1 for anything else, which leaves commands
// unhandled.
int Dummy::ProcessMessage(QueuePointer& resp_queue, dravex_msghdr_t* hdr,
                          void* data) {
  if (hdr->type != DRAVEX_MSGTYPE_REQ) return -1;
  // The request's own header and body come back as a refusal.
  dravex_msghdr_t reply = *hdr;
  // Only the type changes, so address and subtype still tell the requester which request was
  // refused.
  reply.type = DRAVEX_MSGTYPE_RESP_NACK;
  Publish(resp_queue, &reply, data, true);
  return 0;
}

// Each turn waits until the next due time, moves the schedule on by one period, handles messages
// and publishes one record. It has no exit of its own; the thread ends through cancellation.
void Dummy::Main() {
  // The period, split as a sleep would take it; waiting on the queue instead
  // of sleeping keeps requests answered and stopping prompt at any rate.
  time_t sec = (time_t)(1.0 / rate);
  // For 0.4 Hz the period is 2.5 s: sec is 2, and 2.5e9 modulo 1e9 leaves 500000000 ns. For 4 Hz
  // sec is 0 and nsec is 250000000.
  long nsec = (long)fmod(1e9 / rate, 1e9);
  double period = (double)sec + (double)nsec / 1e9;
  // Each start of the thread begins again with grey level 0.
  grey = 0;
  // The first record is due one period after the start, not at once.
  double next = dravex_monotonic_seconds() + period;
  for (;;) {
    TestCancel();
    for (;;) {
      // Worked out anew on each pass, because the wait can end early when a message arrives and
      // must then go on for the remainder only.
      double left = next - dravex_monotonic_seconds();
      if (left <= 0) break;
      Wait(left);
      ProcessMessages();
    }
    // Counted from the due time and not from now, so small delays do not add up to a slower rate.
    next += period;
    // A wake-up a little late is made up at the next period, so the rate
    // holds when the period is near the wake-up's own cost; after a long
    // stall the rate is kept from here rather than caught up.
    double now = dravex_monotonic_seconds();
    // At 100 Hz, a record due at 1.00 s but woken for at 1.03 s leaves next at 1.01, only 0.02 s
    // behind, so the following turns run without waiting until the schedule is met. Woken at 1.20
    // s it is 0.19 s behind, beyond DUMMY_STALL, and next becomes 1.21 instead of some twenty
    // records going out in a burst.
    if (now - next > DUMMY_STALL) next = now + period;
    // When the worker is behind, the inner loop breaks off before it handles anything; without
    // this call requests would go unanswered for as long as that lasts.
    ProcessMessages();
    PublishCanned();
  }
}

// Apart from the camera's, the records and their arrays live on the stack of this call, so they
// must be copied when published. Each record is cleared first, so that fields, counts and pointers
// not set here go out as zero. All interfaces share data subtype 1.
void Dummy::PublishCanned() {
  const uint8_t type = DRAVEX_MSGTYPE_DATA;
  const uint8_t subtype = 1;
  dravex_devaddr_t a = provided_addr;
  switch (a.interf) {
    case DRAVEX_POWER_CODE: {
      dravex_power_data_t d;
      memset(&d, 0, sizeof d);
      d.valid = 255;
      d.volts = d.percent = d.joules = d.watts = 1.0f;
      d.charging = 1;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_POSITION2D_CODE: {
      dravex_position2d_data_t d;
      memset(&d, 0, sizeof d);
      d.position.x = d.position.y = d.position.yaw = 1.0;
      d.velocity.x = d.velocity.y = d.velocity.yaw = 1.0;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_LASER_CODE: {
      float ranges[361];
      uint8_t intensity[361];
      for (int i = 0; i < 361; i++) {
        ranges[i] = 8.0f;
        intensity[i] = 1;
      }
      dravex_laser_data_t d;
      memset(&d, 0, sizeof d);
      d.min_angle = (float)(-M_PI / 2);
      d.max_angle = (float)(M_PI / 2);
      // 361 readings have 360 steps between them, and 360 times pi/360 is the half circle from
      // min_angle to max_angle.
      d.resolution = (float)(M_PI / 360);
      d.max_range = 8.0f;
      d.ranges_count = d.intensity_count = 361;
      d.ranges = ranges;
      d.intensity = intensity;
      d.id = 1;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_BLOBFINDER_CODE: {
      dravex_blobfinder_blob_t blobs[2];
      memset(blobs, 0, sizeof blobs);
      for (uint32_t i = 0; i < 2; i++) {
        dravex_blobfinder_blob_t& b = blobs[i];
        // The index fills each field, so blob 0 is all zeros, blob 1 all ones, and a receiver can
        // tell the two apart.
        b.id = b.color = b.area = b.x = b.y = b.left = b.right = b.top = b.bottom = i;
        b.range = (float)i;
      }
      dravex_blobfinder_data_t d;
      memset(&d, 0, sizeof d);
      d.width = 320;
      d.height = 240;
      d.blobs_count = 2;
      d.blobs = blobs;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_PTZ_CODE: {
      dravex_ptz_data_t d;
      memset(&d, 0, sizeof d);
      d.pan = d.tilt = d.zoom = d.panspeed = d.tiltspeed = 1.0f;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_FIDUCIAL_CODE: {
      dravex_fiducial_item_t items[5];
      memset(items, 0, sizeof items);
      for (int i = 0; i < 5; i++) {
        double v = i;
        items[i].id = i;
        items[i].pose = {v, v, v, v, v, v};
        items[i].uncertainty = {v, v, v, v, v, v};
      }
      dravex_fiducial_data_t d;
      memset(&d, 0, sizeof d);
      d.fiducials_count = 5;
      d.fiducials = items;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_GPS_CODE: {
      dravex_gps_data_t d;
      memset(&d, 0, sizeof d);
      d.time_sec = 1234567890;
      d.time_usec = 1;
      d.latitude = d.longitude = 10000000;
      d.altitude = 1000;
      d.utm_e = d.utm_n = 10.0;
      d.quality = 2;
      d.num_sats = 7;
      d.hdop = d.vdop = 10;
      d.err_horz = d.err_vert = 1.0;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_DIO_CODE: {
      dravex_dio_data_t d;
      memset(&d, 0, sizeof d);
      d.count = 8;
      // 170 is 10101010 in binary: of the eight lines, 1, 3, 5 and 7 are on and the even ones off.
      d.bits = 170;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_AIO_CODE: {
      float v[5] = {0, 1, 2, 3, 4};
      dravex_aio_data_t d;
      memset(&d, 0, sizeof d);
      d.voltages_count = 5;
      d.voltages = v;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_WIFI_CODE: {
      dravex_wifi_link_t links[2];
      memset(links, 0, sizeof links);
      for (dravex_wifi_link_t& l : links) {
        strcpy(l.mac, "00:11:22:33:44:55");
        // The text counts include the terminating zero: 17 characters and 1 here, 5 and 1 for the
        // essid below.
        l.mac_count = 18;
        strcpy(l.ip, "192.0.2.1");
        l.ip_count = (uint32_t)strlen(l.ip) + 1;
        strcpy(l.essid, "ESSID");
        l.essid_count = 6;
        l.mode = l.freq = l.encrypt = l.qual = l.level = l.noise = 1;
      }
      dravex_wifi_data_t d;
      memset(&d, 0, sizeof d);
      d.links_count = 2;
      d.links = links;
      d.throughput = 1;
      d.bitrate = 54;
      d.mode = 1;
      d.qual_type = 1;
      d.max_qual = 1;
      d.max_level = 1;
      d.max_noise = 10;
      strcpy(d.access_point, "AccessPoint");
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_POSITION3D_CODE: {
      dravex_position3d_data_t d;
      memset(&d, 0, sizeof d);
      d.pos = {1, 1, 1, 1, 1, 1};
      d.vel = {1, 1, 1, 0, 0, 0};
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_CAMERA_CODE: {
      // Handed over without a copy: an image is large.
      auto* d = (dravex_camera_data_t*)calloc(1, sizeof(dravex_camera_data_t));
      d->width = 320;
      d->height = 240;
      d->bpp = 24;
      d->format = 5;
      d->compression = 0;
      // Three bytes per pixel, matching the 24 bits above: 320 * 240 * 3 is 230400 bytes.
      d->image_count = 320 * 240 * 3;
      d->image = (uint8_t*)malloc(d->image_count);
      memset(d->image, grey, d->image_count);
      // The cast makes the level wrap from 255 to 0, so the frames repeat after 256.
      grey = (uint8_t)(grey + 1);
      // The final false hands over both the record and its image buffer, so neither may be used or
      // freed here afterwards. That is why this record is on the heap.
      Publish(a, type, subtype, d, 0, NULL, false);
      break;
    }
    case DRAVEX_JOYSTICK_CODE: {
      dravex_joystick_data_t d;
      memset(&d, 0, sizeof d);
      for (int i = 0; i < 3; i++) d.pos[i] = d.scale[i] = 1;
      d.buttons = 7;
      d.axes_count = 3;  // the three axes that carry values
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_OPAQUE_CODE: {
      uint8_t bytes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
      dravex_opaque_data_t d;
      memset(&d, 0, sizeof d);
      d.data_count = 8;
      d.data = bytes;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_ACTARRAY_CODE: {
      dravex_actarray_actuator_t acts[2];
      memset(acts, 0, sizeof acts);
      for (dravex_actarray_actuator_t& x : acts) {
        x.position = x.speed = x.acceleration = x.current = 1.0f;
        x.state = 1;
      }
      dravex_actarray_data_t d;
      memset(&d, 0, sizeof d);
      d.actuators_count = 2;
      d.actuators = acts;
      d.motor_state = 1;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_WSN_CODE: {
      const float r[10] = {779, 495, 500, 500, 500, 224, 224, 224, 500, 489};
      dravex_wsn_data_t d;
      memset(&d, 0, sizeof d);
      d.node_type = 132;
      d.node_id = 1;
      d.node_parent_id = 125;
      // The size comes from the local array, so readings must be an array of float with room for
      // at least ten entries.
      memcpy(d.readings, r, sizeof r);
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_IMU_CODE: {
      dravex_imu_data_pose_t d;
      memset(&d, 0, sizeof d);
      d.pose = {1, 1, 1, 1, 1, 1};
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_POINTCLOUD3D_CODE: {
      dravex_pointcloud3d_element_t pts[10];
      memset(pts, 0, sizeof pts);
      for (int i = 0; i < 10; i++) {
        // Point i lies at (i, i, i), so the ten points form a diagonal and their order can be
        // checked.
        pts[i].point = {(double)i, (double)i, (double)i};
        pts[i].color = {0, 128, 128, 128};
      }
      dravex_pointcloud3d_data_t d;
      memset(&d, 0, sizeof d);
      d.points_count = 10;
      d.points = pts;
      Publish(a, type, subtype, &d);
      break;
    }
    case DRAVEX_RANGER_CODE: {
      double ranges[361];
      for (double& r : ranges) r = 8.0;
      dravex_ranger_data_range_t d;
      memset(&d, 0, sizeof d);
      d.ranges_count = 361;
      d.ranges = ranges;
      Publish(a, type, subtype, &d);
      break;
    }
    default:
      break;  // nothing canned for this interface
  }
}

Driver* Dummy_Init(ConfigFile* cf, int section) { return new Dummy(cf, section); }

void dummy_Register(DriverTable* table) { table->AddDriver("dummy", Dummy_Init); }
