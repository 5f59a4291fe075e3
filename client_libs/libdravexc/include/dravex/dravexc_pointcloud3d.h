/* The pointcloud3d proxy: the client's image of a point cloud
 * (interface 61): the last points with their colours. */
#ifndef DRAVEX_DRAVEXC_POINTCLOUD3D_H
#define DRAVEX_DRAVEXC_POINTCLOUD3D_H

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_pointcloud3d {
  dravexc_device_t info;
  /* At most 65535 (a cloud of more keeps the first 65535). */
  uint16_t points_count;
  dravex_pointcloud3d_element_t* points;
} dravexc_pointcloud3d_t;

/* A zeroed proxy for pointcloud3d:index of the client, registered with it; NULL
 * when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_pointcloud3d_t* dravexc_pointcloud3d_create(dravexc_client_t* client, uint32_t index);
/* Unregisters the proxy and releases it with its points. */
DRAVEXC_EXPORT void dravexc_pointcloud3d_destroy(dravexc_pointcloud3d_t* device);
DRAVEXC_EXPORT int dravexc_pointcloud3d_subscribe(dravexc_pointcloud3d_t* device, int access);
DRAVEXC_EXPORT int dravexc_pointcloud3d_unsubscribe(dravexc_pointcloud3d_t* device);
/* The data handler: the points (data 1). */
DRAVEXC_EXPORT void dravexc_pointcloud3d_putmsg(dravexc_pointcloud3d_t* device, dravex_msghdr_t* header,
                                      void* data);

#ifdef __cplusplus
}
#endif

#endif
