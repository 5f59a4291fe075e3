/* The vector map proxy: the client's image of a vector map (interface 63):
 * a map of layers of features, each feature's geometry in well-known binary
 * (WKB). The proxy fetches the map's information, fetches each layer's
 * features on demand and keeps them, hands out a feature's WKB bytes, and
 * writes a layer back to the device. It receives no data. */
#ifndef DRAVEX_DRAVEXC_VECTORMAP_H
#define DRAVEX_DRAVEXC_VECTORMAP_H

#include <stddef.h>

#include "dravex/dravexc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dravexc_vectormap {
  dravexc_device_t info;
  /* The spatial reference id; -1 while no map information is held. */
  int32_t srid;
  /* The bounding box: (x0, y0) the lower corner, (x1, y1) the upper one. */
  dravex_extent2d_t extent;
  uint32_t layers_count;
  /* layers_count entries each: a layer's features (NULL until fetched) and
   * its name and extent. The proxy owns both arrays and their records. */
  dravex_vectormap_layer_data_t** layers_data;
  dravex_vectormap_layer_info_t** layers_info;
  /* The WKB processor made with the proxy (possibly none). */
  void* geom_processor;
} dravexc_vectormap_t;

/* A zeroed proxy for vectormap:index of the client, registered with it,
 * with its WKB processor; NULL when it cannot be allocated. */
DRAVEXC_EXPORT dravexc_vectormap_t* dravexc_vectormap_create(dravexc_client_t* client,
                                                             uint32_t index);
/* Unregisters the proxy and releases it with every layer it holds. */
DRAVEXC_EXPORT void dravexc_vectormap_destroy(dravexc_vectormap_t* device);
DRAVEXC_EXPORT int dravexc_vectormap_subscribe(dravexc_vectormap_t* device, int access);
DRAVEXC_EXPORT int dravexc_vectormap_unsubscribe(dravexc_vectormap_t* device);

/* Requests: 0, or -1 on failure (dravexc_error_str says why). */
/* Fetches the map's information; every layer fetched before is dropped. */
DRAVEXC_EXPORT int dravexc_vectormap_get_map_info(dravexc_vectormap_t* device);
/* Fetches the features of one layer (below layers_count), replacing those
 * kept; pointers into the earlier ones are then no longer valid. */
DRAVEXC_EXPORT int dravexc_vectormap_get_layer_data(dravexc_vectormap_t* device,
                                                    unsigned layer_index);
/* Writes a layer to the device; the record stays the caller's. */
DRAVEXC_EXPORT int dravexc_vectormap_write_layer(dravexc_vectormap_t* device,
                                                 dravex_vectormap_layer_data_t* data);

/* A feature's WKB bytes and their number; NULL (0) for a layer out of
 * range or not fetched, or a feature out of range. */
DRAVEXC_EXPORT const uint8_t* dravexc_vectormap_get_feature_data(
    dravexc_vectormap_t* device, unsigned layer_index, unsigned feature_index);
DRAVEXC_EXPORT size_t dravexc_vectormap_get_feature_data_count(
    dravexc_vectormap_t* device, unsigned layer_index, unsigned feature_index);

/* Releases every layer: srid -1, no layers, the extent zero. */
DRAVEXC_EXPORT void dravexc_vectormap_cleanup(dravexc_vectormap_t* device);

#ifdef __cplusplus
}
#endif

#endif
