/* The vector map proxy (see dravex/dravexc_vectormap.h). */
#include <stdlib.h>
#include <string.h>

#include "dravex/dravexc_vectormap.h"
#include "dravex/wkb.h"
#include "internal.h"
#include "proxy.h"

/* Keeps a client-side copy of a vector map, filled by requests the program makes and not by data
   messages. dravexc_vectormap_get_map_info has to succeed first: it allocates two parallel arrays,
   layers_info and layers_data, and fills the first. dravexc_vectormap_get_layer_data then fills
   one slot of the second, from which the feature accessors read. layers_count bounds both arrays,
   and dravexc_vectormap_cleanup depends on it to release their entries. */
dravexc_vectormap_t* dravexc_vectormap_create(dravexc_client_t* client, uint32_t index) {
  dravexc_vectormap_t* device = (dravexc_vectormap_t*)calloc(1, sizeof *device);
  if (!device) return NULL;
  /* A vector map sends no data: no handler. */
  dravexc_device_init(&device->info, client, DRAVEX_VECTORMAP_CODE, (uint16_t)index, NULL);
  device->geom_processor = dravex_wkb_create_processor();
  /* A NULL processor does not make creation fail; the warning just reports which of the two cases
     applies. */
  if (device->geom_processor)
    dravexc__warning("warning : Using GEOS");
  else
    dravexc__warning("warning : Not using GEOS");
  return device;
}

/* The cleanup has to precede free(device), because the layer arrays are reachable only through the
   record. */
void dravexc_vectormap_destroy(dravexc_vectormap_t* device) {
  if (!device) return;
  dravex_wkb_destroy_processor(device->geom_processor);
  dravexc_device_term(&device->info);
  dravexc_vectormap_cleanup(device);
  free(device);
}

int dravexc_vectormap_subscribe(dravexc_vectormap_t* device, int access) {
  return dravexc_device_subscribe(&device->info, access);
}

int dravexc_vectormap_unsubscribe(dravexc_vectormap_t* device) {
  return dravexc_device_unsubscribe(&device->info);
}

/* Drops the fetched map but leaves the proxy registered and its geometry processor in place, so
   the map can be requested again. */
void dravexc_vectormap_cleanup(dravexc_vectormap_t* device) {
  if (device->layers_data || device->layers_info) {
    /* layers_count must still be the allocated length here. Each array is tested separately
       because one can be missing when its calloc failed. */
    for (uint32_t i = 0; i < device->layers_count; i++) {
      if (device->layers_data) dravex_vectormap_layer_data_t_free(device->layers_data[i]);
      if (device->layers_info) dravex_vectormap_layer_info_t_free(device->layers_info[i]);
    }
    free(device->layers_data);
    free(device->layers_info);
    device->layers_data = NULL;
    device->layers_info = NULL;
  }
  device->srid = -1;
  device->layers_count = 0;
  memset(&device->extent, 0, sizeof device->extent);
}

int dravexc_vectormap_get_map_info(dravexc_vectormap_t* device) {
  dravex_vectormap_info_t* info = NULL;
  if (dravexc__proxy_request(&device->info, DRAVEX_VECTORMAP_REQ_GET_MAP_INFO, NULL,
                             (void**)&info) != 0 ||
      !info) {
    dravexc__error("failed to get vectormap info");
    return -1;
  }
  /* The old map is dropped only once a reply is in hand, so a failed request leaves it usable.
     From here on, layer data fetched earlier is gone and has to be requested again. */
  dravexc_vectormap_cleanup(device);
  /* A count without an array is taken as no layers: layers_count 3 with layers NULL gives n = 0,
     and both arrays stay NULL. */
  uint32_t n = info->layers ? info->layers_count : 0;
  if (n) {
    /* calloc matters here: a NULL slot marks a layer whose data has not been fetched, and lets a
       half-filled layers_info be released. */
    device->layers_data =
        (dravex_vectormap_layer_data_t**)calloc(n, sizeof *device->layers_data);
    device->layers_info =
        (dravex_vectormap_layer_info_t**)calloc(n, sizeof *device->layers_info);
    int failed = !device->layers_data || !device->layers_info;
    for (uint32_t i = 0; !failed && i < n; i++) {
      device->layers_info[i] = dravex_vectormap_layer_info_t_clone(&info->layers[i]);
      failed = !device->layers_info[i];
    }
    if (failed) {
      /* Leave the record as cleanup leaves it, not a count without arrays. */
      device->layers_count = n;
      /* The count set above lets cleanup reach the clones already made. With n = 5 and a failure
         at i = 2, slots 0 and 1 hold clones and the others are NULL. */
      dravexc_vectormap_cleanup(device);
      dravex_vectormap_info_t_free(info);
      dravexc__error("calloc failed. failed to get vectormap info");
      return -1;
    }
  }
  device->srid = (int32_t)info->srid;
  device->extent = info->extent;
  device->layers_count = n;
  dravex_vectormap_info_t_free(info);
  return 0;
}

/* Asks for one layer by its name, taken from layers_info, and stores the reply in the slot of the
   same index. */
int dravexc_vectormap_get_layer_data(dravexc_vectormap_t* device, unsigned layer_index) {
  if (layer_index >= device->layers_count || !device->layers_info[layer_index]) {
    dravexc__error("failed to get layer data: no layer %u", layer_index);
    return -1;
  }
  const dravex_vectormap_layer_info_t* layer = device->layers_info[layer_index];
  dravex_vectormap_layer_data_t req;
  /* The request type is also the reply type, so the fields not used in a request must be zero,
     both for encoding and for the cleanup below. */
  memset(&req, 0, sizeof req);
  if (layer->name_count) {
    req.name = (char*)malloc(layer->name_count);
    if (!req.name) {
      dravexc__error("failed to get layer data");
      return -1;
    }
    /* The request gets its own copy of the name, so cleaning it up leaves the name in layers_info
       intact. */
    memcpy(req.name, layer->name, layer->name_count);
    req.name_count = layer->name_count;
  }
  dravex_vectormap_layer_data_t* reply = NULL;
  int rc = dravexc__proxy_request(&device->info, DRAVEX_VECTORMAP_REQ_GET_LAYER_DATA, &req,
                                  (void**)&reply);
  /* Runs before the result is examined, so the name copy is released on failure as well. */
  dravex_vectormap_layer_data_t_cleanup(&req);
  if (rc != 0 || !reply) {
    dravexc__error("failed to get layer data");
    return -1;
  }
  /* The earlier data of this layer is given up only after a new reply has arrived. The proxy then
     owns the reply, and wkb pointers handed out for the old data become invalid. */
  dravex_vectormap_layer_data_t_free(device->layers_data[layer_index]);
  device->layers_data[layer_index] = reply;
  return 0;
}

/* Sends the caller's layer and leaves layers_data as it was; to see the written layer through the
   accessors, fetch it again. */
int dravexc_vectormap_write_layer(dravexc_vectormap_t* device,
                                  dravex_vectormap_layer_data_t* data) {
  if (dravexc__proxy_request(&device->info, DRAVEX_VECTORMAP_REQ_WRITE_LAYER, data, NULL) !=
      0) {
    dravexc__error("failed to write layer data");
    return -1;
  }
  return 0;
}

/* The feature, or NULL when the layer is out of range or not fetched or the
 * feature out of range. */
static const dravex_vectormap_feature_data_t* feature(const dravexc_vectormap_t* device,
                                                      unsigned layer_index,
                                                      unsigned feature_index) {
  if (layer_index >= device->layers_count || !device->layers_data) return NULL;
  const dravex_vectormap_layer_data_t* layer = device->layers_data[layer_index];
  if (!layer || !layer->features || feature_index >= layer->features_count) return NULL;
  return &layer->features[feature_index];
}

/* The bytes still belong to the proxy. They last until this layer is fetched again, the map info
   is renewed, or the proxy is cleaned up or destroyed. */
const uint8_t* dravexc_vectormap_get_feature_data(dravexc_vectormap_t* device,
                                                  unsigned layer_index,
                                                  unsigned feature_index) {
  const dravex_vectormap_feature_data_t* f = feature(device, layer_index, feature_index);
  return f ? f->wkb : NULL;
}

size_t dravexc_vectormap_get_feature_data_count(dravexc_vectormap_t* device,
                                                unsigned layer_index,
                                                unsigned feature_index) {
  const dravex_vectormap_feature_data_t* f = feature(device, layer_index, feature_index);
  /* Tests wkb too, so the size is 0 whenever dravexc_vectormap_get_feature_data returns NULL. */
  return f && f->wkb ? f->wkb_count : 0;
}
