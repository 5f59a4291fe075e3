/* The gps proxy: the client's image of a satellite positioning receiver
 * (interface 13), with the fix in plain units: degrees, metres, seconds. */
#ifndef DRAVEX_DRAVEXC_GPS_H
#define DRAVEX_DRAVEXC_GPS_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_gps {
  dravexc_device_t info;
  /* UTC time of the fix (s). */
  double utc_time;
  /* Latitude and longitude (degrees, north and east positive), altitude
   * above sea level (m). */
  double lat;
  double lon;
  double alt;
  /* UTM easting and northing (m). */
  double utm_e;
  double utm_n;
  /* Horizontal and vertical dilution of precision. */
  double hdop;
  double vdop;
  /* Estimated horizontal and vertical errors (m). */
  double err_horz;
  double err_vert;
  /* Fix quality (0 none, 2 better than 1) and satellites in view. */
  int quality;
  int sat_count;
} dravexc_gps_t;

/* A zeroed proxy for gps:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_gps_t* dravexc_gps_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it. */
DRAVEXC_EXPORT void dravexc_gps_destroy(dravexc_gps_t* device);
DRAVEXC_EXPORT int dravexc_gps_subscribe(dravexc_gps_t* device, int access);
DRAVEXC_EXPORT int dravexc_gps_unsubscribe(dravexc_gps_t* device);
/* The data handler: a fix (data 1). */
DRAVEXC_EXPORT void dravexc_gps_putmsg(dravexc_gps_t* device, dravex_msghdr_t* header,
                                       void* data);

#ifdef __cplusplus
}
#endif

#endif
